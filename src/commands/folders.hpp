#pragma once
// The commands that expose the data directory and an instance's folders.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/command_table.hpp"

namespace emberwick::commands {

std::string get_data_dir(const PlatformProfile& platform);
Result<void> open_mods_folder(const std::string& instance_id, const PlatformProfile& platform);
Result<void> open_resourcepacks_folder(const std::string& instance_id, const PlatformProfile& platform);

// "screenshots", "logs", "saves/{world}" and the like, relative to the
// instance folder; anything that could name another place is refused.
Result<std::filesystem::path> instance_subfolder(std::string_view folder);
Result<void> open_instance_folder(const std::string& instance_id, std::string_view folder,
                                  const PlatformProfile& platform);

// Shows `folder` with the platform's opener without waiting for it.
Result<void> open_in_file_browser(const std::filesystem::path& folder, const PlatformProfile& platform);

void register_folder_commands(CommandTable& table);

}  // namespace emberwick::commands
