#include "content/modpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "content/mrpack.hpp"
#include "launcher/download.hpp"
#include "minecraft/paths.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/process.hpp"
#include "support/archive_reader.hpp"
#include "support/sha512.hpp"
#include "support/text.hpp"
#include "support/work_pool.hpp"
#include "support/zip_member.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;

// The index is read whole into memory and parsed there; a real one is a
// few hundred kilobytes.
constexpr std::size_t kMaxIndexSize = 64u << 20;

// What the override folders may expand to. Real packs carry configuration
// and, at most, a world or two; an archive that unpacks beyond this is
// built to fill the disk.
constexpr std::uint64_t kMaxOverrideBytes = 8ull << 30;
constexpr std::size_t kMaxOverrideFiles = 100'000;

// A failing address is left for the next one soon: the pack's own list of
// addresses is its fallback, and one slow mirror must not hold up a
// three-hundred-file install for long.
constexpr net::RetryPolicy kFileRetry{.max_retries = 2, .backoff = std::chrono::milliseconds(250),
                                      .max_wait = std::chrono::milliseconds(5000)};

// A folder inside the instance where downloads wait for their SHA-512 check
// before they are moved into place; it goes, with whatever is left in it,
// when this does. Being inside the instance folder, a move out of it is a
// rename on the same file system.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const fs::path& instance) {
    std::string name = (instance / ".varnock-pack-XXXXXX").native();
    if (!::mkdtemp(name.data())) return fail("mkdir failed: " + describe_errno(errno));
    return StagingFolder(fs::path(name));
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// One line on the launcher's standard error for a part of a pack that was
// left out for being unsafe; the player sees the rest of the pack installed.
void report_skipped(const std::string& what, const std::string& why) {
  const std::string line = "Modpack entry skipped: " + emberwick::quoted(what) + " " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<PackFile> fetch_pack(const std::string& url) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return fail("Mrpack write failed: " + describe(ec));
  std::string name = (folder / "emberwick-pack-XXXXXX").native();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("Mrpack write failed: " + describe_errno(errno));
  ::close(fd);
  PackFile pack{fs::path(name)};
  auto done = net::download_file({url, pack.path(), std::nullopt});
  if (!done)
    return fail(net::describe(done.error(), {.folder = {"Mrpack write failed: "},
                                             .transport = {"Mrpack download failed: "},
                                             .status = {"Mrpack HTTP "},
                                             .read = {"Mrpack read failed: "},
                                             .write = {"Mrpack write failed: "},
                                             .checksum = {"Mrpack download failed: "}}));
  return pack;
}

namespace {

Result<nlohmann::json> read_index_document(const fs::path& pack) {
  auto text = read_zip_member(pack, "modrinth.index.json", kMaxIndexSize);
  if (!text) {
    switch (text.error().kind) {
      case ZipMemberError::Kind::Open: return fail("Zip open failed: " + text.error().text);
      case ZipMemberError::Kind::Missing: return fail("modrinth.index.json not found in mrpack");
      case ZipMemberError::Kind::TooLarge: return fail("Index read failed: the index is larger than 64 MiB");
      case ZipMemberError::Kind::Read: break;
    }
    return fail("Index read failed: " + text.error().text);
  }
  if (!is_utf8(*text)) return fail("Index read failed: the index is not valid UTF-8 text");
  if (auto deep = json_read::nesting_error(*text)) return fail("Index parse failed: " + *deep);
  try {
    return nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Index parse failed: ") + e.what());
  }
}

}  // namespace

Result<mrpack::Index> read_pack_index(const fs::path& pack) {
  auto document = read_index_document(pack);
  if (!document) return fail(document.error());
  return mrpack::read_index(*document);
}

namespace {

// Sends how many of the pack's files are in place.
class Progress {
 public:
  Progress(EventSink* events, std::string instance_id) : events_(events), instance_id_(std::move(instance_id)) {}

  void send(std::string stage, std::string message, std::uint32_t current, std::uint32_t total) const {
    if (!events_) return;
    auto payload = launcher::make_progress(std::move(stage), std::move(message), current, total).to_json();
    payload["instance_id"] = instance_id_;
    try {
      events_->emit(kModpackProgressEvent, payload);
    } catch (...) {
      // Progress is a courtesy to the page; a listener that cannot take it
      // must not end an install.
    }
  }
  void files(std::size_t done, std::size_t total) const {
    send("downloading", "Files: " + std::to_string(done) + "/" + std::to_string(total),
         static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(total));
  }

 private:
  EventSink* events_;
  std::string instance_id_;
};

// One index file that is not in the instance yet.
struct Wanted {
  const mrpack::IndexFile* file = nullptr;
  fs::path target;
  // The next of the file's addresses to try.
  std::size_t next_address = 0;
};

// Moves a download from the staging folder to its place once its SHA-512,
// when the index gives one, is right. A wrong digest counts like a failed
// address: the staged copy goes and the next address is tried.
bool put_in_place(const fs::path& staged, const Wanted& wanted) {
  std::error_code ec;
  if (wanted.file->sha512) {
    auto digest = sha512_file_hex(staged);
    if (!digest || *digest != *wanted.file->sha512) {
      fs::remove(staged, ec);
      return false;
    }
  }
  fs::create_directories(wanted.target.parent_path(), ec);
  if (!ec) fs::rename(staged, wanted.target, ec);
  if (ec) {
    fs::remove(staged, ec);
    return false;
  }
  return true;
}

// Downloads every wanted file, all of them at once up to the in-flight
// limit, each from its first address; the files that failed then go again
// from their next address, round after round, until each is in place or
// out of addresses. Reports every file that is settled either way.
void download_files(std::vector<Wanted>& wanted, const fs::path& staging, const ModpackOptions& options,
                    const Progress& progress, std::size_t settled, std::size_t total) {
  net::BatchOptions batch;
  batch.max_in_flight = options.max_in_flight;
  batch.retry = kFileRetry;
  // Hashing runs beside the transfers rather than between them.
  WorkPool checker(WorkPool::threads_for_cores(4));
  std::mutex mutex;
  // Under `mutex`: the files settled so far, so that every report counts one more.
  auto settle = [&] {
    std::lock_guard lock(mutex);
    progress.files(++settled, total);
  };

  std::vector<std::size_t> pending(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) pending[i] = i;
  while (!pending.empty()) {
    std::vector<net::DownloadItem> items;
    std::vector<std::size_t> owners;
    for (const std::size_t i : pending) {
      Wanted& w = wanted[i];
      if (w.next_address >= w.file->downloads.size()) {
        settle();
        continue;
      }
      // Each file has a staging name of its own: its place in the list.
      items.push_back({w.file->downloads[w.next_address++], staging / std::to_string(i), w.file->sha1});
      owners.push_back(i);
    }
    std::vector<std::size_t> again;
    net::download_batch(items, batch, [&](std::size_t item, const net::DownloadResult& result) {
      const std::size_t i = owners[item];
      if (!result) {
        std::lock_guard lock(mutex);
        again.push_back(i);
        return;
      }
      checker.add([&, i, staged = items[item].destination] {
        if (put_in_place(staged, wanted[i])) {
          settle();
        } else {
          std::lock_guard lock(mutex);
          again.push_back(i);
        }
      });
    });
    checker.wait();
    // The next round tries the files in index order, whatever order they
    // failed in.
    std::sort(again.begin(), again.end());
    pending = std::move(again);
  }
}

struct OverrideState {
  // Files this install has written, relative to the instance folder: a
  // later override folder may replace them even in the kept folder.
  std::set<fs::path> written;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

bool in_kept_folder(const fs::path& relative) {
  return !relative.empty() && *relative.begin() == mrpack::kKeptFolder;
}

// Copies the files under `folder` in the pack archive over the instance
// folder, front to back in one pass.
Result<void> extract_overrides(const fs::path& pack, std::string_view folder, const fs::path& instance,
                               OverrideState& state) {
  UniqueFd fd(::open(pack.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("Overrides read failed: " + describe_errno(errno));
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail("Overrides read failed: out of memory");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_fd(reader.get(), fd.get(), 65536) != ARCHIVE_OK)
    return fail("Overrides read failed: " + archive_error_text(reader.get()));

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail("Overrides read failed: " + archive_error_text(reader.get()));
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto target = mrpack::override_target(name, folder);
    if (!target || archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (!*target) {
      report_skipped(name, "(its path leaves the instance folder)");
      continue;
    }
    // Links could point anywhere; a pack has no business shipping them.
    if (archive_entry_filetype(entry) != AE_IFREG) {
      report_skipped(name, "(not a plain file)");
      continue;
    }
    const fs::path& relative = **target;
    const fs::path destination = instance / relative;
    if (in_kept_folder(relative) && !state.written.contains(relative) && path_exists(destination)) continue;
    if (++state.files > kMaxOverrideFiles)
      return fail("Overrides read failed: the pack holds more than " + std::to_string(kMaxOverrideFiles) + " files");

    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail("Overrides write failed: " + path_text(relative) + ": " + describe(ec));
    auto file = AtomicFile::create(destination);
    if (!file) return fail("Overrides write failed: " + path_text(relative) + ": " + file.error());
    // An entry that says it holds nothing is not decompressed: the LZMA
    // reader of this libarchive fails on the empty stream of such an entry.
    const bool empty = archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0;
    char buffer[65536];
    while (!empty) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (got < 0) return fail("Overrides read failed: " + archive_error_text(reader.get()));
      if (got == 0) break;
      // The sizes an entry declares can lie; only the bytes that come out count.
      state.bytes += static_cast<std::uint64_t>(got);
      if (state.bytes > kMaxOverrideBytes) return fail("Overrides read failed: the overrides expand beyond 8 GiB");
      if (auto written = file->write(std::string_view(buffer, static_cast<std::size_t>(got))); !written)
        return fail("Overrides write failed: " + path_text(relative) + ": " + written.error());
    }
    if (auto committed = file->commit(); !committed)
      return fail("Overrides write failed: " + path_text(relative) + ": " + committed.error());
    state.written.insert(relative);
  }
  return {};
}

// The record of what the pack asked for, replacing any earlier one.
Result<void> write_pack_record(const fs::path& instance, const mrpack::Index& index) {
  nlohmann::ordered_json dependencies = nlohmann::ordered_json::object();
  for (const auto& [name, value] : index.dependencies) dependencies[name] = value;
  nlohmann::ordered_json record;
  record["dependencies"] = std::move(dependencies);
  if (auto written = write_file_atomic(instance / library::kOldPackRecord, record.dump(2) + "\n"); !written)
    return fail("Pack record write failed: " + written.error());
  return {};
}

}  // namespace

std::string mod_display_name(std::string file_name) {
  while (file_name.ends_with(".jar")) file_name.resize(file_name.size() - 4);
  return file_name;
}

nlohmann::ordered_json ModpackMod::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["file_name"] = file_name;
  return out;
}

Result<std::vector<ModpackMod>> install_modpack(const std::string& instance_id, const std::string& mrpack_url,
                                                const PlatformProfile& platform, const ModpackOptions& options) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const fs::path instance = minecraft::get_instance_path(instance_id, platform);
  const Progress progress(options.events, instance_id);
  progress.send("preparing", "Downloading modpack...", 0, 0);
  auto pack = fetch_pack(mrpack_url);
  if (!pack) return fail(pack.error());
  auto installed = install_pack_file(instance, pack->path(), instance_id, options);
  if (!installed) return fail(installed.error());
  return std::move(installed->mods);
}

Result<PackInstall> install_pack_file(const fs::path& instance, const fs::path& pack, const std::string& instance_id,
                                      const ModpackOptions& options) {
  const fs::path mods = instance / "mods";
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));

  const Progress progress(options.events, instance_id);
  auto index = read_pack_index(pack);
  if (!index) return fail(index.error());
  // Where each file goes; files meant for servers only, and files the index
  // would put outside the instance, have no place.
  std::vector<std::optional<mrpack::Placement>> places;
  std::vector<Wanted> wanted;
  std::size_t settled = 0;
  for (const auto& file : index->files) {
    auto placed = file.server_only ? std::nullopt : mrpack::place(file.path);
    if (!file.server_only && !placed) report_skipped(file.path, "(its path leaves the instance folder)");
    if (placed) {
      const fs::path target = instance / placed->relative;
      if (path_exists(target)) {
        ++settled;
      } else {
        wanted.push_back({&file, target, 0});
      }
    }
    places.push_back(std::move(placed));
  }
  const std::size_t total = settled + wanted.size();
  progress.files(settled, total);

  if (!wanted.empty()) {
    auto staging = StagingFolder::create(instance);
    if (!staging) return fail(staging.error());
    download_files(wanted, staging->path(), options, progress, settled, total);
  }

  progress.send("preparing", "Extracting overrides...", static_cast<std::uint32_t>(total),
                static_cast<std::uint32_t>(total));
  OverrideState overrides;
  for (const std::string_view folder : mrpack::kOverrideFolders)
    if (auto done = extract_overrides(pack, folder, instance, overrides); !done) return fail(done.error());
  if (auto recorded = write_pack_record(instance, *index); !recorded) return fail(recorded.error());

  PackInstall installed;
  for (const auto& placed : places)
    if (placed && placed->mod && path_exists(instance / placed->relative))
      installed.mods.push_back({mod_display_name(placed->file_name), placed->file_name});
  installed.index = std::move(*index);
  return installed;
}

std::optional<std::string> stored_loader_version(const fs::path& instance_folder, launcher::Loader loader) {
  const auto key = launcher::pack_dependency_key(loader);
  if (!key) return std::nullopt;
  auto text = read_whole_file(instance_folder / library::kOldPackRecord);
  if (!text) return std::nullopt;
  const auto record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto dependencies = record.find("dependencies");
  if (dependencies == record.end() || !dependencies->is_object()) return std::nullopt;
  const auto found = dependencies->find(std::string(*key));
  if (found == dependencies->end() || !found->is_string()) return std::nullopt;
  const std::string& version = found->get_ref<const std::string&>();
  // The record came from a downloaded index: a version that could not name
  // a loader build is as good as none.
  if (!library::usable_loader_version(version)) return std::nullopt;
  return version;
}

}  // namespace emberwick::content
