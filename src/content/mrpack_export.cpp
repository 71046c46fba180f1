/*
 * Turns an installed instance into one zip whose index lists the mods the catalogue serves, by
 * address and digest, and whose remaining members are files copied from the instance folder. The
 * export validates the request, scans and hashes the mods folder, asks the catalogue about the
 * hashes and then the projects, and splits the results between index and overrides before it
 * creates any output. Bytes then flow from ZipWriter through libarchive into write_to_sink and on
 * to a temporary file, which is committed once the archive has been closed. ServedMod entries
 * point into the scanned mod list, so that list must stay in place for the whole export. A
 * separate listing offers the names an export accepts, sharing the mod scan and the exclusion rule
 * with it.
 */
#include "content/mrpack_export.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "content/catalogue.hpp"
#include "content/mod_updates.hpp"
#include "launcher/loaders/loader.hpp"
#include "support/archive_reader.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;

// The game writes these for itself; a pack that carried them would hand
// the player's crash history and one machine's native libraries around.
constexpr std::string_view kGameOwnEntries[] = {"logs", "crash-reports", "natives"};
// The launcher's own records of the instance: the importing launcher makes
// its own.
constexpr std::string_view kLauncherOwnEntries[] = {library::kInstanceFile, library::kOldPackRecord,
                                                    "emberwick-pack-files.json"};

constexpr std::string_view kModsFolder = "mods";
// Size of the stack buffer in add_file, and so the largest piece read from a source file at once.
constexpr std::size_t kChunk = 65536;

// archive_write_free closes a writer that is still open, which can call write_to_sink once more.
// The sink and its file must therefore outlive the writer, on error paths too.
struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;

// One mod file directly inside the mods folder.
struct LocalMod {
  std::string file_name;
  fs::path path;
  bool enabled = true;
  std::uint64_t size = 0;
  // Left empty by scan_mods. export_mrpack fills it for enabled mods; a switched-off mod is not
  // hashed and keeps the empty string.
  std::string sha1;
};

// A mod the catalogue serves, as the index lists it.
struct ServedMod {
  // Borrowed from the vector given to find_served_mods. Growing or reordering that vector would
  // leave it dangling, and export_mrpack also uses the address as the mod's identity.
  const LocalMod* mod = nullptr;
  std::string url;
  std::string project_id;
};

// A file to carry under "overrides/", by its path inside the instance.
struct OverrideFile {
  fs::path source;
  std::string member;
};

// Looks at the path itself rather than a link's target, and counts a status error as missing, so
// callers can pass over the path in either case.
bool is_symlink_or_missing(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return ec || fs::is_symlink(status) || !fs::exists(status);
}

Result<std::string> sha1_of_file(const fs::path& path) {
  // O_NOFOLLOW makes the open fail if the last component has become a link since the scan; links
  // in parent folders are still followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(describe_errno(errno));
  return sha1_fd_hex(fd.get());
}

// The regular mod files directly inside the mods folder, by name; links
// are passed over, since what they point at is not the instance's own.
Result<std::vector<LocalMod>> scan_mods(const fs::path& mods) {
  std::vector<LocalMod> out;
  // An absent or linked mods folder gives an empty list, not an error, so an instance without mods
  // can still be exported.
  if (is_symlink_or_missing(mods) || !fs::is_directory(mods)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (!is_mod_file_name(name)) continue;
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || !fs::is_regular_file(status)) continue;
    LocalMod mod{name, it->path(), !is_disabled_name(name), 0, {}};
    // The size ends up in the index as fileSize, so failing to read it fails the scan instead of
    // recording a wrong number.
    mod.size = it->file_size(status_ec);
    if (status_ec) return fail("Export failed: " + name + ": " + describe(status_ec));
    out.push_back(std::move(mod));
  }
  // A failed increment also ends the loop, so without this check a half-read folder would pass for
  // a complete one.
  if (ec) return fail("Export failed: cannot read the mods folder: " + describe(ec));
  // Directory order is unspecified; sorting gives the index and the overrides a stable order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
  return out;
}

// The regular files under `entry` (a file or a folder of the instance), as
// archive members under "overrides/"; links are skipped, never followed.
Result<void> collect_overrides(const fs::path& instance, const std::string& entry, std::vector<OverrideFile>& out) {
  // Relies on `entry` being one plain name, as check_include_name ensures: joining an absolute
  // path would discard `instance` altogether.
  const fs::path root = instance / entry;
  std::error_code ec;
  const auto status = fs::symlink_status(root, ec);
  // A chosen entry that has since disappeared adds nothing and does not fail the export.
  if (ec || !fs::exists(status) || fs::is_symlink(status)) return {};
  if (fs::is_regular_file(status)) {
    out.push_back({root, "overrides/" + entry});
    return {};
  }
  if (!fs::is_directory(status)) return {};
  std::vector<OverrideFile> found;
  // With no options set, linked folders are not entered, and a folder that may not be read sets
  // `ec` and fails the export rather than being left out silently.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code status_ec;
    const auto entry_status = it->symlink_status(status_ec);
    if (status_ec || !fs::is_regular_file(entry_status)) continue;
    // Taken relative to the instance, not to `root`, so the entry's own name stays in the path:
    // config/a/b.toml becomes overrides/config/a/b.toml. Empty folders leave no member, since just
    // regular files are gathered.
    const std::string relative = it->path().lexically_relative(instance).generic_string();
    // Index readers take member names as UTF-8; a name that is not cannot
    // be placed by them.
    if (!is_utf8(relative)) continue;
    found.push_back({it->path(), "overrides/" + relative});
  }
  if (ec) return fail("Export failed: cannot read " + entry + ": " + describe(ec));
  // Sorts this entry's files on their own, so what earlier calls put in `out` keeps its place.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.member < b.member; });
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return {};
}

// Where the archive's bytes go: the temporary file beside the target.
struct ArchiveSink {
  AtomicFile* file = nullptr;
  // Counts the bytes accepted by the file; after a successful close it is the archive's length,
  // reported as size_bytes.
  std::uint64_t bytes = 0;
  std::string error;
};

la_ssize_t write_to_sink(archive* a, void* client, const void* buffer, size_t length) {
  auto* sink = static_cast<ArchiveSink*>(client);
  // The message is kept in the sink as well as given to libarchive, so that failed() can report
  // the file's own error. Returning -1 tells libarchive that the write failed.
  if (auto written = sink->file->write(std::string_view(static_cast<const char*>(buffer), length)); !written) {
    sink->error = written.error();
    archive_set_error(a, EIO, "%s", sink->error.c_str());
    return -1;
  }
  sink->bytes += length;
  return static_cast<la_ssize_t>(length);
}

class ZipWriter {
 public:
  // libarchive keeps the address of `sink`, so the sink must not move while the writer lives. The
  // ZipWriter itself may be moved, because libarchive holds no pointer to it.
  static Result<ZipWriter> open(ArchiveSink& sink) {
    ArchiveWriter writer(archive_write_new());
    if (!writer) return fail("Export failed: out of memory");
    // The format and block settings have to precede the open. A last-block size of 1 turns off
    // padding at the end, so the file stops where the zip does.
    if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
        archive_write_open(writer.get(), &sink, nullptr, write_to_sink, nullptr) != ARCHIVE_OK)
      return fail("Export failed: " + archive_error_text(writer.get()));
    return ZipWriter(std::move(writer), sink);
  }

  Result<void> add_text(const std::string& member, std::string_view text) {
    if (auto started = header(member, text.size()); !started) return started;
    // The header has already declared the size, so an empty text is complete without a data write.
    if (!text.empty() && archive_write_data(writer_.get(), text.data(), text.size()) < 0) return failed();
    return {};
  }

  // Streams the file in pieces; the file is opened without following a
  // link that may have replaced it since it was listed.
  Result<void> add_file(const std::string& member, const fs::path& source) {
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail("Export failed: " + member + ": " + describe_errno(errno));
    struct stat info {};
    // Checks the open descriptor rather than the path, so the type and size belong to the very
    // file that is read below.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
      return fail("Export failed: " + member + ": not a plain file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (auto started = header(member, size); !started) return started;
    std::uint64_t done = 0;
    char buffer[kChunk];
    while (done < size) {
      // Never asks for more than the header promised: 150,000 bytes are read as 65,536, 65,536 and
      // 18,928 when each read is filled. Bytes appended to the file meanwhile are not picked up.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - done));
      const ssize_t got = ::read(fd.get(), buffer, want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail("Export failed: " + member + ": " + describe_errno(errno));
      // End of file before `size` bytes means the file shrank. Without this check `done` would
      // stop advancing and the loop would not end.
      if (got == 0) return fail("Export failed: " + member + " changed while it was being exported");
      if (archive_write_data(writer_.get(), buffer, static_cast<std::size_t>(got)) < 0) return failed();
      done += static_cast<std::uint64_t>(got);
    }
    return {};
  }

  // Writes the zip's central directory, without which readers cannot list the members. It must
  // succeed before the file is committed.
  Result<void> close() {
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) return failed();
    return {};
  }

 private:
  ZipWriter(ArchiveWriter writer, ArchiveSink& sink) : writer_(std::move(writer)), sink_(&sink) {}

  // Starts a member; exactly `size` bytes of data should follow. Each member gets mode 0644 and
  // the time of export, so the source's permissions and dates are not carried over.
  Result<void> header(const std::string& member, std::uint64_t size) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    if (!entry) return fail("Export failed: out of memory");
    archive_entry_set_pathname_utf8(entry.get(), member.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), ::time(nullptr), 0);
    // libarchive's codes fall with severity: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
    // ARCHIVE_FATAL -30. A warning still lets the member be written; anything lower stops the
    // export.
    if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return failed();
    return {};
  }

  Result<void> failed() const {
    const std::string why = sink_->error.empty() ? archive_error_text(writer_.get()) : sink_->error;
    return fail("Export failed: " + why);
  }

  ArchiveWriter writer_;
  ArchiveSink* sink_;
};

// The mods the catalogue serves, each with the address of the very file
// the player has (the file whose SHA-1 matches), in file-name order.
Result<std::vector<ServedMod>> find_served_mods(const Catalogue& catalogue, const std::vector<LocalMod>& mods) {
  std::vector<std::string> hashes;
  for (const auto& mod : mods)
    if (mod.enabled) hashes.push_back(mod.sha1);
  std::vector<ServedMod> served;
  // With no enabled mods there is nothing to ask, so the export needs no hash lookup.
  if (hashes.empty()) return served;
  auto known = catalogue.versions_by_hash(hashes, "sha1");
  if (!known)
    return fail("Export failed: the mod catalogue could not be reached to look up the mods (" + known.error() +
                "). Try again when you are online.");
  for (const auto& mod : mods) {
    if (!mod.enabled) continue;
    const auto found = known->find(mod.sha1);
    if (found == known->end()) continue;
    // A version can hold several files, so the one with the player's digest is picked, not simply
    // the first. If no match has an address, the mod counts as not served and export_mrpack treats
    // it as unknown.
    for (const auto& file : found->second.files)
      if (file.sha1 == mod.sha1 && !file.url.empty()) {
        served.push_back({&mod, file.url, found->second.project_id});
        break;
      }
  }
  return served;
}

}  // namespace

// Compares whole names and respects case, so "logs" is excluded while "logs-old" may be exported.
bool never_exported(std::string_view name) {
  if (name.starts_with('.')) return true;
  for (const auto own : kGameOwnEntries)
    if (name == own) return true;
  for (const auto own : kLauncherOwnEntries)
    if (name == own) return true;
  return false;
}

Result<void> check_include_name(std::string_view name) {
  // A backslash is an ordinary character in a POSIX file name but a separator on Windows, so it is
  // refused in addition to the plain-name test.
  if (is_plain_name(name) && name.find('\\') == std::string_view::npos) return {};
  return fail("Cannot export " + emberwick::quoted(name) + ": only whole entries of the instance folder can be chosen");
}

std::string pack_env_side(std::string_view catalogue_side) {
  if (catalogue_side == "required" || catalogue_side == "optional" || catalogue_side == "unsupported")
    return std::string(catalogue_side);
  return "required";
}

Result<nlohmann::ordered_json> pack_dependencies(const library::InstanceRecord& record) {
  auto loader = launcher::read_loader(record.loader);
  if (!loader) return fail(loader.error());
  nlohmann::ordered_json out;
  out["minecraft"] = record.version;
  const auto key = launcher::pack_dependency_key(*loader);
  // Returns before the version check, so a loader without a dependency key is not refused for
  // lacking a recorded version.
  if (!key) return out;
  // A version made up of blanks counts as not recorded.
  const bool has_version = record.loader_version && !trim(*record.loader_version).empty();
  if (!has_version) {
    const std::string loader_name(launcher::loader_display_name(*loader));
    return fail("Cannot export: this instance has no " + loader_name +
                " version recorded yet. Launch it once, or choose a " + loader_name +
                " version in its settings, then export again.");
  }
  out[std::string(*key)] = *record.loader_version;
  return out;
}

nlohmann::ordered_json MrpackExport::to_json() const {
  nlohmann::ordered_json out;
  out["path"] = path_text(path);
  out["files"] = files;
  out["overrides"] = overrides;
  out["sizeBytes"] = size_bytes;
  return out;
}

nlohmann::ordered_json ExportCandidate::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["folder"] = folder;
  out["sizeBytes"] = size_bytes;
  return out;
}

Result<MrpackExport> export_mrpack(library::Library& library, const Endpoints& endpoints,
                                   const ExportRequest& request) {
  // A set, so a name requested twice does not produce duplicate members, and entries are collected
  // in name order whatever the request's order.
  std::set<std::string> include;
  for (const auto& name : request.include) {
    if (auto ok = check_include_name(name); !ok) return fail(ok.error());
    // A malformed name fails the export, whereas a well-formed but excluded one such as "logs" is
    // dropped without an error.
    if (!never_exported(name)) include.insert(name);
  }
  if (request.path.empty() || !request.path.has_filename())
    return fail("Export failed: choose a file to export to");
  auto record = library.instance(request.instance_id);
  if (!record) return fail(record.error());
  auto dependencies = pack_dependencies(*record);
  if (!dependencies) return fail(dependencies.error());
  const fs::path instance = library.instance_folder(record->id);

  auto mods = scan_mods(instance / kModsFolder);
  if (!mods) return fail(mods.error());
  // Must run before find_served_mods, which matches on these digests.
  for (auto& mod : *mods) {
    if (!mod.enabled) continue;
    auto digest = sha1_of_file(mod.path);
    if (!digest) return fail("Export failed: " + mod.file_name + ": " + digest.error());
    mod.sha1 = std::move(*digest);
  }
  const Catalogue catalogue(endpoints);
  auto served = find_served_mods(catalogue, *mods);
  if (!served) return fail(served.error());
  std::vector<std::string> project_ids;
  for (const auto& mod : *served) project_ids.push_back(mod.project_id);
  // Several mods may share a project. std::unique removes just adjacent repeats, hence the sort:
  // B, A, B becomes A, B, B and then A, B.
  std::sort(project_ids.begin(), project_ids.end());
  project_ids.erase(std::unique(project_ids.begin(), project_ids.end()), project_ids.end());
  auto projects = catalogue.projects(project_ids);
  if (!projects)
    return fail("Export failed: the mod catalogue could not be reached to look up the mods (" + projects.error() +
                "). Try again when you are online.");
  // The pointers refer to elements of `projects`, which must stay unchanged while the index is
  // built.
  std::map<std::string, const CatalogueProject*> project_by_id;
  for (const auto& project : *projects) project_by_id[project.id] = &project;

  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  std::set<const LocalMod*> in_index;
  for (const auto& mod : *served) {
    auto sha512 = sha512_file_hex(mod.mod->path);
    if (!sha512) return fail("Export failed: " + mod.mod->file_name + ": " + sha512.error());
    const auto project = project_by_id.find(mod.project_id);
    // A project missing from the reply passes an empty side to pack_env_side, which makes the mod
    // required on both client and server.
    const bool described = project != project_by_id.end();
    nlohmann::ordered_json file;
    file["path"] = std::string(kModsFolder) + "/" + mod.mod->file_name;
    file["hashes"] = {{"sha1", mod.mod->sha1}, {"sha512", *sha512}};
    file["env"] = {{"client", pack_env_side(described ? project->second->client_side : "")},
                   {"server", pack_env_side(described ? project->second->server_side : "")}};
    // The explicit array keeps a single address as a list rather than a bare string.
    file["downloads"] = nlohmann::ordered_json::array({mod.url});
    file["fileSize"] = mod.mod->size;
    files.push_back(std::move(file));
    in_index.insert(mod.mod);
  }

  std::vector<OverrideFile> overrides;
  for (const auto& mod : *mods) {
    // A mod in the index is not carried a second time. With a.jar served, b.jar unknown and c
    // switched off, including "mods" alone lists a.jar in the index, packs b.jar and leaves c out.
    if (in_index.contains(&mod)) continue;
    const bool wanted = mod.enabled ? include.contains(std::string(kUnknownModsEntry))
                                    : include.contains(std::string(kDisabledModsEntry));
    if (wanted) overrides.push_back({mod.path, "overrides/mods/" + mod.file_name});
  }
  for (const auto& name : include) {
    // These two were settled mod by mod above. Collecting "mods" as an ordinary folder would also
    // pack the served and the switched-off mods.
    if (name == kUnknownModsEntry || name == kDisabledModsEntry) continue;
    if (auto found = collect_overrides(instance, name, overrides); !found) return fail(found.error());
  }

  nlohmann::ordered_json index;
  index["formatVersion"] = 1;
  index["game"] = "minecraft";
  index["versionId"] = trim(request.version_id).empty() ? "1.0.0" : std::string(trim(request.version_id));
  index["name"] = trim(request.name).empty() ? record->name : std::string(trim(request.name));
  index["files"] = std::move(files);
  index["dependencies"] = std::move(*dependencies);

  // Created after the lookups and hashing, so a failure in those steps happens before there is an
  // output file to clean up.
  auto file = AtomicFile::create(request.path);
  if (!file) return fail("Export failed: " + file.error());
  // Declared outside the block below so that it outlives the writer, and its byte count can still
  // be read after the writer is gone.
  ArchiveSink sink{&*file, 0, {}};
  {
    auto zip = ZipWriter::open(sink);
    if (!zip) return fail(zip.error());
    if (auto added = zip->add_text("modrinth.index.json", index.dump(2) + "\n"); !added) return fail(added.error());
    for (const auto& item : overrides)
      if (auto added = zip->add_file(item.member, item.source); !added) return fail(added.error());
    if (auto closed = zip->close(); !closed) return fail(closed.error());
  }
  // The writer has been closed and destroyed by now, so no further bytes can reach the file.
  if (auto committed = file->commit(); !committed) return fail("Export failed: " + committed.error());

  MrpackExport out;
  out.path = request.path;
  // Counted from the index because `files` was moved into it.
  out.files = index["files"].size();
  out.overrides = overrides.size();
  out.size_bytes = sink.bytes;
  return out;
}

namespace {

// An estimate for display: a file whose size cannot be read counts as 0, and an error during the
// walk ends it with the total so far. Expects a status taken without following links.
std::uint64_t size_of(const fs::path& path, const fs::file_status& status) {
  std::error_code ec;
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  std::uint64_t total = 0;
  // Unlike collect_overrides, skips folders it may not read, so listing can succeed where
  // exporting the same entry would fail.
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

}  // namespace

Result<std::vector<ExportCandidate>> list_export_candidates(library::Library& library, const std::string& instance_id) {
  auto record = library.instance(instance_id);
  if (!record) return fail(record.error());
  const fs::path instance = library.instance_folder(record->id);
  std::vector<ExportCandidate> out;
  std::error_code ec;
  for (fs::directory_iterator it(instance, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || never_exported(name) || fs::is_symlink(status)) continue;
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) continue;
    // The mods folder is offered as up to two entries instead of one. Enabled mods of 300 and 200
    // bytes and a switched-off one of 50 give "mods" with 500 and "disabled-mods" with 50. The
    // catalogue is not asked here, so the first figure includes mods that an export would list in
    // the index instead of packing.
    if (name == kModsFolder && fs::is_directory(status)) {
      auto mods = scan_mods(it->path());
      if (!mods) return fail(mods.error());
      ExportCandidate enabled{std::string(kUnknownModsEntry), true, 0};
      ExportCandidate disabled{std::string(kDisabledModsEntry), true, 0};
      // Kept apart from the sizes so that a mod file of zero bytes still makes its entry appear.
      bool any_enabled = false;
      bool any_disabled = false;
      for (const auto& mod : *mods) {
        (mod.enabled ? enabled : disabled).size_bytes += mod.size;
        (mod.enabled ? any_enabled : any_disabled) = true;
      }
      if (any_enabled) out.push_back(std::move(enabled));
      if (any_disabled) out.push_back(std::move(disabled));
      continue;
    }
    out.push_back({name, fs::is_directory(status), size_of(it->path(), status)});
  }
  if (ec) return fail("Cannot list the instance folder: " + describe(ec));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

}  // namespace emberwick::content
