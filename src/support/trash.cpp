#include "support/trash.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInfoSuffix = ".trashinfo";
// The longest file name the common Linux file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// Far more items of one name than anyone keeps in a trash; past this the
// trash is treated as unusable rather than searched for ever.
constexpr int kMaxNameTries = 10000;

std::optional<fs::path> home_from_system() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// One trash: its "files" and "info" folders, and the folder that relative
// original paths in its records start from (empty: they are absolute).
struct Trash {
  fs::path root;
  fs::path paths_from;
  fs::path files() const { return root / "files"; }
  fs::path info() const { return root / "info"; }
};

// Makes `dir` private to the user when it is missing. True when a folder is
// there afterwards, whoever made it.
bool ensure_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensure_inner_folders(const Trash& trash) { return ensure_folder(trash.files()) && ensure_folder(trash.info()); }

// A trash folder at a file system's top must be the user's own real folder:
// anyone may write the top of a shared disk, and a link planted there could
// send the user's files anywhere.
bool is_own_real_folder(const fs::path& dir) {
  struct stat st;
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The file system a path is on, or would be on once made: that of its
// nearest folder that exists.
std::optional<dev_t> device_of(fs::path path) {
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
  return st.st_dev;
}

std::optional<Trash> home_trash(const fs::path& data_home) {
  std::error_code ec;
  fs::create_directories(data_home, ec);
  Trash trash{data_home / "Trash", {}};
  if (!ensure_folder(trash.root) || !ensure_inner_folders(trash)) return std::nullopt;
  return trash;
}

// The highest folder above `item` that is still on the item's file system.
fs::path top_directory(const fs::path& item, dev_t device) {
  fs::path dir = item.parent_path();
  while (dir != dir.root_path()) {
    const fs::path parent = dir.parent_path();
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    dir = parent;
  }
  return dir;
}

// The trashes at the top of the item's file system, the administrator's
// shared one first: "$top/.Trash/$uid", then "$top/.Trash-$uid". Records
// there name the item relative to the top, so they stay right when the
// disk is mounted elsewhere.
std::vector<Trash> top_trashes(const fs::path& top) {
  const std::string uid = std::to_string(::geteuid());
  std::vector<Trash> found;
  // The shared trash counts only as the administrator made it: a real
  // folder with the sticky bit, so users cannot remove each other's.
  struct stat st;
  const fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    Trash trash{shared / uid, top};
    if (ensure_folder(trash.root) && is_own_real_folder(trash.root) && ensure_inner_folders(trash))
      found.push_back(trash);
  }
  Trash own{top / (".Trash-" + uid), top};
  if (ensure_folder(own.root) && is_own_real_folder(own.root) && ensure_inner_folders(own)) found.push_back(own);
  return found;
}

// At most `limit` bytes of `name`, cut where no UTF-8 character is split.
std::string shortened(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// The n-th name tried for `name` in a trash: the name itself, then
// "name.2", "name.3", … Each leaves room for the record's suffix.
std::string candidate_name(const std::string& name, int n) {
  const std::string number = n == 1 ? "" : "." + std::to_string(n);
  return shortened(name, kMaxNameBytes - kInfoSuffix.size() - number.size()) + number;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::string info_text(const Trash& trash, const fs::path& item, const std::string& date) {
  const fs::path original = trash.paths_from.empty() ? item : item.lexically_relative(trash.paths_from);
  // Letters, digits, "/" between the folders and the few marks that never
  // need escaping in a file address stay; every other byte is escaped.
  return "[Trash Info]\nPath=" + percent_encode(original.native(), "/-_.~") + "\nDeletionDate=" + date + "\n";
}

// Renames without replacing anything already at `to`. File systems that
// cannot promise that atomically get a check just before a plain rename.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

enum class Attempt { Moved, TryNextTrash, Failed };

struct AttemptResult {
  Attempt kind = Attempt::TryNextTrash;
  fs::path where = {};
  // Why the move failed, for the message.
  std::string reason = {};
};

// True when `inner` is `outer` or lies somewhere inside it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

AttemptResult move_into(const Trash& trash, const fs::path& item, const std::string& date) {
  // The system would refuse the move as well, but only with a bare
  // "Invalid argument".
  std::error_code ec;
  if (is_within(fs::weakly_canonical(trash.root, ec), item))
    return {.kind = Attempt::Failed, .reason = "it holds the trash itself"};
  const std::string name = item.filename().native();
  const std::string text = info_text(trash, item, date);
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string entry = candidate_name(name, n);
    const fs::path info = trash.info() / (entry + std::string(kInfoSuffix));
    // Creating the record exclusively is what claims the name against
    // every other program trashing into the same folder at the same time.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {.kind = Attempt::TryNextTrash};
    }
    ::close(fd);
    // The claimed name never disappears while the record is written: the
    // whole record replaces the empty claim in one rename.
    if (!write_file_atomic(info, text)) {
      ::unlink(info.c_str());
      return {.kind = Attempt::TryNextTrash};
    }
    const fs::path target = trash.files() / entry;
    const int err = rename_no_replace(item, target);
    if (err == 0) return {.kind = Attempt::Moved, .where = target};
    ::unlink(info.c_str());
    // An item in "files" without a record, left behind by someone else.
    if (err == EEXIST || err == ENOTEMPTY) continue;
    if (err == EXDEV) return {.kind = Attempt::TryNextTrash};
    return {.kind = Attempt::Failed, .reason = describe_errno(err)};
  }
  return {.kind = Attempt::TryNextTrash};
}

std::string kind_of(const struct stat& st) { return S_ISDIR(st.st_mode) ? "folder" : "file"; }

}  // namespace

std::optional<fs::path> user_data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return fs::path(data);
  const auto home = home_from_system();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

Result<TrashOutcome> move_to_trash(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return fail("Could not move " + emberwick::quoted(path_text(path)) + " to the trash: " + describe(ec));
  // "dir/" names the folder itself.
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  const std::string shown = emberwick::quoted(path_text(absolute));
  if (!is_plain_name(absolute.filename().native()))
    return fail("Could not move " + shown + " to the trash: it is not a file or folder");

  // The folder it sits in is resolved, so the top of the right file system
  // is found; a link being trashed stays a link.
  const fs::path parent = fs::canonical(absolute.parent_path(), ec);
  if (ec) return fail("Could not move " + shown + " to the trash: " + describe(ec));
  const fs::path item = parent / absolute.filename();
  struct stat st;
  if (::lstat(item.c_str(), &st) != 0)
    return fail("Could not move " + shown + " to the trash: " + describe_errno(errno));

  // What lives on the home trash's file system goes there and nowhere
  // else, even when that trash cannot be made; anything else can only be
  // renamed into a trash at the top of its own file system.
  std::vector<Trash> trashes;
  const auto data_home = user_data_home();
  if (data_home && device_of(*data_home / "Trash") == st.st_dev) {
    if (auto home = home_trash(*data_home)) trashes.push_back(*home);
  } else {
    trashes = top_trashes(top_directory(item, st.st_dev));
  }

  const std::string date = deletion_date();
  for (const Trash& trash : trashes) {
    const AttemptResult attempt = move_into(trash, item, date);
    if (attempt.kind == Attempt::Moved) return TrashOutcome{true, attempt.where, "Moved to the trash"};
    if (attempt.kind == Attempt::Failed)
      return fail("Could not move " + shown + " to the trash: " + attempt.reason);
  }

  fs::remove_all(item, ec);
  if (ec) return fail("No trash is available here, and " + shown + " could not be deleted: " + describe(ec));
  return TrashOutcome{false, {}, "No trash is available here, so the " + kind_of(st) + " was deleted"};
}

}  // namespace emberwick
