#include "instance/folder_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::instance {
namespace {

// The folder below the instance, opened without following a link in its
// place. The instance folder itself may be a link: the player may keep
// instances on another disk.
UniqueFd open_folder(const std::filesystem::path& instance, std::string_view folder) {
  UniqueFd base(::open(instance.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return {};
  return UniqueFd(::openat(base.get(), std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::int64_t modified_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::vector<FolderFile> regular_files(const std::filesystem::path& instance, std::string_view folder) {
  std::vector<FolderFile> files;
  UniqueFd dir = open_folder(instance, folder);
  if (!dir) return files;
  // The stream takes the descriptor over and closes it.
  DIR* stream = ::fdopendir(dir.get());
  if (stream == nullptr) return files;
  const int fd = dir.release();
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size), modified_ms(st)});
  }
  ::closedir(stream);
  return files;
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& instance, std::string_view folder,
                                   std::string_view name) {
  if (!is_plain_name(name)) return fail(describe_errno(ENOENT));
  UniqueFd dir = open_folder(instance, folder);
  if (!dir) return fail(describe_errno(errno == ENOTDIR || errno == ELOOP ? ENOENT : errno));
  // Non-blocking, so that a named pipe in the folder cannot hold the caller;
  // it is refused below anyway.
  UniqueFd file(::openat(dir.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return fail(describe_errno(errno == ELOOP ? ENOENT : errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(describe_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail(describe_errno(ENOENT));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace emberwick::instance
