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

// The folders inside an instance the page opens: a top-level one such as
// "screenshots" or "logs", or one world's folder "saves/{world}".
Result<std::filesystem::path> instance_subfolder(std::string_view folder) {
  const auto slash = folder.find('/');
  const std::string_view first = folder.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
  const bool nested_world = first == "saves" && !rest.empty();
  if (!is_plain_name(first) || (slash != std::string_view::npos && (!nested_world || !is_plain_name(rest))))
    return fail("Not a folder of the instance: " + std::string(folder));
  // No empty last part: "logs/" would make the checks below look through
  // a link where "logs" is one.
  return rest.empty() ? std::filesystem::path(first) : std::filesystem::path(first) / rest;
}

Result<void> open_instance_folder(const std::string& instance_id, std::string_view folder,
                                  const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return ok;
  auto relative = instance_subfolder(folder);
  if (!relative) return fail(relative.error());
  const auto target = minecraft::get_instance_path(instance_id, platform) / *relative;
  // The game makes its folders when it first needs them; opening one before
  // that shows it empty rather than failing.
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("Failed to open folder: " + describe_errno(ENOTDIR));
  return open_in_file_browser(target, platform);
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
  table.add({.name = "open_instance_folder",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"instanceId", ArgType::String}, {"folder", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::json> {
               auto done = open_instance_folder(a.str("instanceId"), a.str("folder"), s.platform);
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
