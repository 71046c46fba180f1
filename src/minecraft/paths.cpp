/*
 * Builds the launcher's folder paths from the home folder and the platform profile, without
 * creating or checking anything on disk.
 */
#include "minecraft/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace emberwick::minecraft {

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when there is no fixed bound, and 16384 bytes are used then. The strings
  // that `entry` points to live in this buffer.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and reports that by leaving `found` null,
  // so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::filesystem::path data_directory_for(const std::optional<std::filesystem::path>& home,
                                         const PlatformProfile& platform) {
  const std::filesystem::path base = home ? *home / platform.data_base : std::filesystem::path(".");
  return base / "varnock-launcher";
}

std::filesystem::path get_data_directory(const PlatformProfile& platform) {
  return data_directory_for(home_folder(), platform);
}

std::filesystem::path get_instance_path(const std::string& instance_id, const PlatformProfile& platform) {
  return get_data_directory(platform) / "instances" / instance_id;
}

}  // namespace emberwick::minecraft
