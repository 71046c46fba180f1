/*
 * Lists an instance's worlds, packs one into a zip archive and moves one to the trash. list_worlds
 * builds a summary for each world folder from its level.dat, while backup_world and delete_world
 * both take a folder name through world_path first. A backup walks the folder with add_tree, which
 * feeds the entries to BackupWriter; libarchive passes the zip bytes on to write_to_file, and so
 * into an AtomicFile. That file gets its final name only at commit, so the archive has to be
 * closed before it. world_in_use probes the session lock, which marks a backup but stops a
 * deletion.
 */
#include "instance/worlds.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "support/archive_reader.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::instance {
namespace {

namespace fs = std::filesystem;
namespace nbt = minecraft::nbt;

constexpr std::string_view kSaves = "saves";
constexpr std::string_view kBackups = "backups";
constexpr std::string_view kLevel = "level.dat";
// The game's copy of the previous level.dat, which it falls back to itself
// when the newer one cannot be read.
constexpr std::string_view kOldLevel = "level.dat_old";
constexpr std::string_view kSessionLock = "session.lock";
constexpr std::size_t kChunk = 65536;

// Anything at all at `path`, a dangling link included.
bool occupied(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Links are not followed, so a saves, backups or world folder that is a link to a folder elsewhere
// does not count.
bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

// The name is checked before it is joined: an absolute path would replace the base, and ".." would
// climb out of saves.
Result<fs::path> world_path(const fs::path& instance, std::string_view folder) {
  if (!is_plain_name(folder))
    return fail("Invalid world folder " + quoted(folder) + ": it must be a single folder name");
  fs::path world = instance / kSaves / std::string(folder);
  if (!is_real_folder(world)) return fail("No world " + quoted(folder) + " in this instance");
  return world;
}

// Played worlds come before those without a date, the latest first; equal dates, or none on both
// sides, fall back to the folder name, which is unique within saves.
bool newer_first(const WorldSummary& a, const WorldSummary& b) {
  if (a.last_played.has_value() != b.last_played.has_value()) return a.last_played.has_value();
  if (a.last_played && *a.last_played != *b.last_played) return *a.last_played > *b.last_played;
  return a.folder < b.folder;
}

WorldSummary read_world(const fs::path& world) {
  const std::string folder = path_text(world.filename());
  std::string reason;
  // The old copy is tried when level.dat cannot be read and also when it parses but has no world
  // data.
  for (std::string_view file : {kLevel, kOldLevel}) {
    auto level = nbt::read_file(world / file);
    auto summary = level ? summarize_level(folder, *level) : Result<WorldSummary>(fail(level.error()));
    if (summary) {
      summary->has_icon = path_exists(world / "icon.png");
      summary->size_bytes = folder_size(world);
      return std::move(*summary);
    }
    // The first failure is kept, as the message names level.dat and not the old copy.
    if (reason.empty()) reason = summary.error();
  }
  WorldSummary broken;
  broken.folder = folder;
  broken.name = folder;
  broken.has_icon = path_exists(world / "icon.png");
  broken.size_bytes = folder_size(world);
  broken.error = "level.dat cannot be read: " + reason;
  return broken;
}

// --- The zip writer ------------------------------------------------------------

struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

// libarchive hands this back to write_to_file as its client pointer. The file's own error text is
// kept here, since the callback can only answer -1.
struct Sink {
  AtomicFile* file = nullptr;
  std::string error;
};

la_ssize_t write_to_file(archive* a, void* client, const void* buffer, size_t length) {
  auto* sink = static_cast<Sink*>(client);
  if (auto written = sink->file->write(std::string_view(static_cast<const char*>(buffer), length)); !written) {
    sink->error = written.error();
    archive_set_error(a, EIO, "%s", sink->error.c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// Calls go in order: open, then add_folder or add_file for the entries, then close. After open,
// libarchive holds the address of sink_, so the object must not be moved.
class BackupWriter {
 public:
  explicit BackupWriter(AtomicFile& file) : writer_(archive_write_new()) { sink_.file = &file; }

  Result<void> open() {
    if (!writer_) return fail("out of memory");
    // A last block of 1 byte means no padding, so the archive ends with its last written byte.
    if (archive_write_set_format_zip(writer_.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(writer_.get(), 1) != ARCHIVE_OK ||
        archive_write_open(writer_.get(), &sink_, nullptr, write_to_file, nullptr) != ARCHIVE_OK)
      return failed();
    return {};
  }

  Result<void> add_folder(const std::string& member, const struct stat& info) {
    EntryPtr entry = new_entry(member + "/", info);
    if (!entry) return fail("out of memory");
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    // libarchive's warnings are negative but lie above its failures, so an entry that was written
    // with a warning still counts.
    if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return failed();
    return {};
  }

  // Streams the file in pieces. It is opened without following a link that
  // may have taken its place since the folder was read; a file the game
  // shortens meanwhile is filled up to the size the entry announced.
  Result<void> add_file(const std::string& member, const fs::path& source) {
    // O_NONBLOCK keeps the open from waiting for a writer should a pipe have taken the file's
    // place; the type check below then passes it over.
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      // A link or something else that appeared meanwhile is passed over like one seen in the listing.
      if (errno == ELOOP) return {};
      return fail(member + ": " + describe_errno(errno));
    }
    struct stat info {};
    // Type and size come from the open descriptor, so they describe the very file that is read.
    if (::fstat(fd.get(), &info) != 0) return fail(member + ": " + describe_errno(errno));
    if (!S_ISREG(info.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    EntryPtr entry = new_entry(member, info);
    if (!entry) return fail("out of memory");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return failed();
    char buffer[kChunk];
    std::uint64_t done = 0;
    bool ended = false;
    // Exactly `size` bytes go out, since the header has announced them; what the file gains
    // meanwhile is left out. A file announced as 100000 bytes but cut to 70000 gives 65536, then
    // 4464, then an empty read that adds 30000 zeros.
    while (done < size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - done));
      ssize_t got = 0;
      if (!ended) {
        got = ::read(fd.get(), buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(member + ": " + describe_errno(errno));
        if (got == 0) ended = true;
      }
      if (ended) {
        std::fill_n(buffer, want, '\0');
        got = static_cast<ssize_t>(want);
      }
      if (archive_write_data(writer_.get(), buffer, static_cast<std::size_t>(got)) < 0) return failed();
      done += static_cast<std::uint64_t>(got);
    }
    return {};
  }

  Result<void> close() {
    // Closing writes the zip's central directory, without which the archive cannot be listed
    // properly, so this must succeed before the file is committed.
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) return failed();
    return {};
  }

 private:
  static EntryPtr new_entry(const std::string& member, const struct stat& info) {
    EntryPtr entry(archive_entry_new(), archive_entry_free);
    if (!entry) return entry;
    // Names that are not UTF-8 keep their bytes, so the folder comes back
    // exactly as it was on this system.
    if (is_utf8(member))
      archive_entry_set_pathname_utf8(entry.get(), member.c_str());
    else
      archive_entry_set_pathname(entry.get(), member.c_str());
    archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    return entry;
  }

  Result<void> failed() const {
    // The sink's text says why the file refused a write; libarchive's own is used when the failure
    // came from elsewhere.
    return fail(sink_.error.empty() ? archive_error_text(writer_.get()) : sink_.error);
  }

  ArchiveWriter writer_;
  Sink sink_;
};

// Every folder and regular file under `world`, in name order so that two
// backups of the same world list their entries alike. Links are skipped.
Result<void> add_tree(BackupWriter& zip, const fs::path& world, const std::string& prefix) {
  struct stat info {};
  if (::lstat(world.c_str(), &info) != 0) return fail(describe_errno(errno));
  // The folder's entry comes before its contents, so an empty folder is kept too.
  if (auto added = zip.add_folder(prefix, info); !added) return added;
  std::vector<fs::path> children;
  std::error_code ec;
  for (fs::directory_iterator it(world, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) return fail(prefix + ": " + describe(ec));
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    const std::string member = prefix + "/" + child.filename().native();
    // A child that vanished since the folder was read is left out here and does not fail the
    // backup.
    if (::lstat(child.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (auto added = add_tree(zip, child, member); !added) return added;
    } else if (S_ISREG(info.st_mode) && child.filename().native() != kSessionLock) {
      // The lock is the running game's, not part of the world.
      if (auto added = zip.add_file(member, child); !added) return added;
    }
  }
  return {};
}

// The backup's final path: the plain name, or with "-2", "-3", … before
// ".zip" when a backup of the same second is already there.
fs::path free_backup_path(const fs::path& backups, const std::string& name) {
  fs::path path = backups / name;
  // Drops the four characters of ".zip", so `name` must end with it, as backup_file_name sees to.
  // When "A.zip" is taken the answer is "A-2.zip", and with that taken too, "A-3.zip".
  const std::string stem = name.substr(0, name.size() - 4);
  for (int n = 2; occupied(path); ++n)
    path = backups / (stem + "-" + std::to_string(n) + ".zip");
  return path;
}

}  // namespace

nlohmann::ordered_json WorldSummary::to_json() const {
  nlohmann::ordered_json out;
  out["folder"] = folder;
  out["name"] = name;
  // Unknown values are written as null, so these keys are there for every world; only "error" may
  // be missing.
  out["lastPlayed"] = last_played ? nlohmann::ordered_json(*last_played) : nlohmann::ordered_json(nullptr);
  out["gameMode"] = game_mode ? nlohmann::ordered_json(*game_mode) : nlohmann::ordered_json(nullptr);
  out["hardcore"] = hardcore;
  out["cheats"] = cheats;
  out["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  out["hasIcon"] = has_icon;
  out["sizeBytes"] = size_bytes;
  if (error) out["error"] = *error;
  return out;
}

nlohmann::ordered_json WorldBackup::to_json() const {
  nlohmann::ordered_json out;
  out["path"] = path_text(path);
  out["sizeBytes"] = size_bytes;
  if (in_use) out["inUse"] = true;
  return out;
}

std::optional<std::string> game_mode_name(std::int64_t game_type) {
  switch (game_type) {
    case 0: return "survival";
    case 1: return "creative";
    case 2: return "adventure";
    case 3: return "spectator";
    default: return std::nullopt;
  }
}

Result<WorldSummary> summarize_level(std::string folder, const nbt::NamedTag& level) {
  const nbt::Compound* root = level.value.compound();
  const nbt::Tag* data_tag = root ? root->find("Data") : nullptr;
  const nbt::Compound* data = data_tag ? data_tag->compound() : nullptr;
  if (!data) return fail("it holds no world data");
  // No value for a missing tag as well as for one that holds no integer, so one odd field does not
  // cost the whole summary.
  const auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
    const nbt::Tag* tag = data->find(key);
    return tag ? tag->integer() : std::nullopt;
  };
  WorldSummary out;
  out.folder = std::move(folder);
  const nbt::Tag* name = data->find("LevelName");
  // `folder` has been moved from by now, so the fallback reads out.folder. An empty LevelName
  // counts as none.
  out.name = name && name->string() && !name->string()->empty() ? nbt::text_of(*name->string()) : out.folder;
  out.last_played = integer("LastPlayed");
  if (auto type = integer("GameType")) out.game_mode = game_mode_name(*type);
  out.hardcore = integer("hardcore").value_or(0) != 0;
  out.cheats = integer("allowCommands").value_or(0) != 0;
  if (const nbt::Tag* version = data->find("Version"); version && version->compound())
    if (const nbt::Tag* version_name = version->compound()->find("Name"); version_name && version_name->string())
      out.version = nbt::text_of(*version_name->string());
  return out;
}

Result<std::vector<WorldSummary>> list_worlds(const fs::path& instance) {
  std::vector<WorldSummary> out;
  const fs::path saves = instance / kSaves;
  if (!is_real_folder(saves)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(saves, ec), end; !ec && it != end; it.increment(ec)) {
    // Hidden folders are the file manager's or the system's, never a world.
    if (it->path().filename().native().starts_with('.')) continue;
    // Kept apart from `ec`, which ends the loop: an entry whose type cannot be told is skipped,
    // and the others are still listed.
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    out.push_back(read_world(it->path()));
  }
  if (ec) return fail("Cannot read the saves folder: " + describe(ec));
  std::sort(out.begin(), out.end(), newer_first);
  return out;
}

std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  // The iterator does not enter linked folders; the entry's own type (from
  // the directory listing) tells files from links without following them.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    // A file that disappears before its size is read adds nothing; file_size then answers the
    // largest value, which must not reach the sum.
    if (!entry_ec) total += size;
  }
  return total;
}

bool world_in_use(const fs::path& world) {
  UniqueFd fd(::open((world / kSessionLock).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // No lock file, or one that cannot be opened, counts as not in use.
  if (!fd) return false;
  // The game locks the file through its runtime's file channel, which takes
  // a POSIX record lock; asking for the lock a writer would need shows it.
  struct flock probe {};
  // A write lock conflicts with shared and exclusive locks alike, and a length of 0 reaches to the
  // end of the file, so a lock on any part of it is found.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  // F_GETLK takes no lock; it overwrites probe with a conflicting one, or sets l_type to F_UNLCK
  // when there is none.
  if (::fcntl(fd.get(), F_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

std::string backup_file_name(std::string_view folder, const std::tm& local) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(folder) + "-" + stamp + ".zip";
}

Result<WorldBackup> backup_world(const fs::path& instance, std::string_view folder) {
  auto world = world_path(instance, folder);
  if (!world) return fail(world.error());
  const std::string failed = "Backup of " + quoted(folder) + " failed: ";
  const fs::path backups = instance / kBackups;
  std::error_code ec;
  fs::create_directories(backups, ec);
  // create_directories accepts a link to an existing folder, which the second check turns away.
  if (ec || !is_real_folder(backups)) return fail(failed + "cannot make the backups folder: " + describe(ec));

  WorldBackup out;
  out.in_use = world_in_use(*world);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  auto file = AtomicFile::create(free_backup_path(backups, backup_file_name(folder, local)));
  if (!file) return fail(failed + file.error());
  BackupWriter zip(*file);
  if (auto opened = zip.open(); !opened) return fail(failed + opened.error());
  if (auto added = add_tree(zip, *world, std::string(folder)); !added) return fail(failed + added.error());
  if (auto closed = zip.close(); !closed) return fail(failed + closed.error());
  if (auto committed = file->commit(); !committed) return fail(failed + committed.error());
  out.path = file->target();
  struct stat info {};
  // The backup is complete by now, so a failed stat only leaves the size at 0.
  if (::stat(out.path.c_str(), &info) == 0) out.size_bytes = static_cast<std::uint64_t>(info.st_size);
  return out;
}

Result<TrashOutcome> delete_world(const fs::path& instance, std::string_view folder) {
  auto world = world_path(instance, folder);
  if (!world) return fail(world.error());
  if (world_in_use(*world)) return fail("Close " + quoted(folder) + " in the game before deleting it");
  auto moved = move_to_trash(*world);
  if (!moved) return fail("Could not delete " + quoted(folder) + ": " + moved.error());
  return moved;
}

}  // namespace emberwick::instance
