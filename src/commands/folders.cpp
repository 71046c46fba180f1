#include "commands/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "minecraft/paths.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::commands {

std::string get_data_dir(const PlatformProfile& platform) {
  return path_text(minecraft::get_data_directory(platform));
}

Result<void> open_in_file_browser(const std::filesystem::path& folder, const PlatformProfile& platform) {
  SpawnOptions options;
  options.program = platform.folder_opener;
  options.args = {folder.native()};
  auto child = spawn_process(options);
  if (!child) return fail("Failed to open folder: " + child.error());
  // The opener's own outcome is not ours to report; it is only reaped.
  reap_in_background(std::move(*child));
  return {};
}

Result<void> open_mods_folder(const std::string& instance_id, const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return ok;
  const auto folder = minecraft::get_instance_path(instance_id, platform);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Failed to create instance directory: " + describe(ec));
  return open_in_file_browser(folder, platform);
}

Result<void> open_resourcepacks_folder(const std::string& instance_id, const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return ok;
  const auto folder = minecraft::get_instance_path(instance_id, platform) / "resourcepacks";
  std::error_code ec;
  // A folder that cannot be made is not reported here: the opener then shows
  // whatever the system makes of the path.
  std::filesystem::create_directories(folder, ec);
  // Something other than a folder in the way would be handed to the system's
  // default program for that file, which is never what the user asked for.
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return fail("Failed to open folder: " + describe_errno(ENOTDIR));
  return open_in_file_browser(folder, platform);
}

void register_folder_commands(CommandTable& table) {
  table.add({.name = "get_data_dir",
             .kind = Kind::Sync,
             .result = "string",
             .args = {},
             .body = [](const Args&, Services& s) -> Result<nlohmann::json> {
               return nlohmann::json(get_data_dir(s.platform));
             }});
  table.add({.name = "open_mods_folder",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::json> {
               auto done = open_mods_folder(a.str("instanceId"), s.platform);
               if (!done) return fail(done.error());
               return nullptr;
             }});
  table.add({.name = "open_resourcepacks_folder",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::json> {
               auto done = open_resourcepacks_folder(a.str("instanceId"), s.platform);
               if (!done) return fail(done.error());
               return nullptr;
             }});
}

}  // namespace emberwick::commands
