#include "content/pack_transfer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#include "content/modpack.hpp"
#include "launcher/download.hpp"
#include "net/download.hpp"
#include "support/archive_reader.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "support/text.hpp"
#include "support/work_pool.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;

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

// Moves a download from the staging folder to its target once its SHA-512,
// when the index gives one, is right. A wrong digest counts like a failed
// address: the staged copy goes and the next address is tried.
bool put_in_place(const fs::path& staged, const PackDownload& download) {
  std::error_code ec;
  if (download.file->sha512) {
    auto digest = sha512_file_hex(staged);
    if (!digest || *digest != *download.file->sha512) {
      fs::remove(staged, ec);
      return false;
    }
  }
  fs::create_directories(download.target.parent_path(), ec);
  if (!ec) fs::rename(staged, download.target, ec);
  if (ec) {
    fs::remove(staged, ec);
    return false;
  }
  return true;
}

}  // namespace

Result<StagingFolder> StagingFolder::create(const fs::path& instance) {
  std::string name = (instance / ".varnock-pack-XXXXXX").native();
  if (!::mkdtemp(name.data())) return fail("mkdir failed: " + describe_errno(errno));
  return StagingFolder(fs::path(name));
}

StagingFolder::~StagingFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void PackProgress::send(std::string stage, std::string message, std::uint32_t current, std::uint32_t total) const {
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

void PackProgress::files(std::size_t done, std::size_t total) const {
  send("downloading", "Files: " + std::to_string(done) + "/" + std::to_string(total),
       static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(total));
}

void report_skipped(const std::string& what, const std::string& why) {
  const std::string line = "Modpack entry skipped: " + emberwick::quoted(what) + " " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void download_pack_files(std::vector<PackDownload>& downloads, const fs::path& staging, std::size_t max_in_flight,
                         const PackProgress& progress, std::size_t settled, std::size_t total) {
  net::BatchOptions batch;
  batch.max_in_flight = max_in_flight;
  batch.retry = kFileRetry;
  // Hashing runs beside the transfers rather than between them.
  WorkPool checker(WorkPool::threads_for_cores(4));
  std::mutex mutex;
  // Under `mutex`: the files settled so far, so that every report counts one more.
  auto settle = [&] {
    std::lock_guard lock(mutex);
    progress.files(++settled, total);
  };

  std::vector<std::size_t> pending(downloads.size());
  for (std::size_t i = 0; i < downloads.size(); ++i) pending[i] = i;
  while (!pending.empty()) {
    std::vector<net::DownloadItem> items;
    std::vector<std::size_t> owners;
    for (const std::size_t i : pending) {
      PackDownload& d = downloads[i];
      if (d.next_address >= d.file->downloads.size()) {
        settle();
        continue;
      }
      // Each file has a staging name of its own: its place in the list.
      items.push_back({d.file->downloads[d.next_address++], staging / std::to_string(i), d.file->sha1});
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
        if (put_in_place(staged, downloads[i])) {
          // Each file's flag is written by the one check that placed it and
          // read only after the pool has finished.
          downloads[i].done = true;
          settle();
        } else {
          std::lock_guard lock(mutex);
          again.push_back(i);
        }
      });
    });
    checker.wait();
    // The next round tries the files in list order, whatever order they
    // failed in.
    std::sort(again.begin(), again.end());
    pending = std::move(again);
  }
}

Result<void> extract_overrides(const fs::path& pack, std::string_view folder, const fs::path& root,
                               OverrideState& state, const OverrideFilter& wanted) {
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
    if (wanted && !wanted(relative)) continue;
    if (++state.files > kMaxOverrideFiles)
      return fail("Overrides read failed: the pack holds more than " + std::to_string(kMaxOverrideFiles) + " files");

    const fs::path destination = root / relative;
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail("Overrides write failed: " + path_text(relative) + ": " + describe(ec));
    auto file = AtomicFile::create(destination);
    if (!file) return fail("Overrides write failed: " + path_text(relative) + ": " + file.error());
    Sha1 sha1;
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
      const std::string_view piece(buffer, static_cast<std::size_t>(got));
      sha1.update(piece);
      if (auto written = file->write(piece); !written)
        return fail("Overrides write failed: " + path_text(relative) + ": " + written.error());
    }
    if (auto committed = file->commit(); !committed)
      return fail("Overrides write failed: " + path_text(relative) + ": " + committed.error());
    state.written[relative] = sha1.hex_digest();
  }
  return {};
}

}  // namespace emberwick::content
