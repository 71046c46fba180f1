#include "content/mod_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "minecraft/paths.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

struct ModPaths {
  std::filesystem::path enabled;
  std::filesystem::path disabled;
};

Result<ModPaths> mod_paths(const std::string& instance_id, const std::string& file_name,
                           const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  if (auto ok = check_file_name(file_name); !ok) return fail(ok.error());
  const auto mods = minecraft::get_instance_path(instance_id, platform) / "mods";
  return ModPaths{mods / file_name, mods / (file_name + ".disabled")};
}

}  // namespace

Result<void> toggle_mod_file(const std::string& instance_id, const std::string& file_name, bool enable,
                             const PlatformProfile& platform) {
  auto paths = mod_paths(instance_id, file_name, platform);
  if (!paths) return fail(paths.error());
  // rename replaces a file already present under the new name, so when both
  // forms exist the one being switched to wins.
  const auto& from = enable ? paths->disabled : paths->enabled;
  const auto& to = enable ? paths->enabled : paths->disabled;
  if (!path_exists(from)) return {};
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return fail((enable ? "Failed to enable mod: " : "Failed to disable mod: ") + describe_errno(errno));
  return {};
}

Result<void> delete_mod_file(const std::string& instance_id, const std::string& file_name,
                             const PlatformProfile& platform) {
  auto paths = mod_paths(instance_id, file_name, platform);
  if (!paths) return fail(paths.error());
  for (const auto& path : {paths->enabled, paths->disabled}) {
    // Removed as a file: a folder under the mod's name is refused, not emptied.
    if (path_exists(path) && ::unlink(path.c_str()) != 0) return fail("Delete failed: " + describe_errno(errno));
  }
  return {};
}

}  // namespace emberwick::content
