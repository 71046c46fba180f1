#pragma once
// Installing the mods of a Modrinth modpack (.mrpack) into an instance.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"

namespace emberwick::commands {

struct ModpackMod {
  // The file name without its ".jar" endings.
  std::string name;
  std::string file_name;

  nlohmann::ordered_json to_json() const;
};

// `file_name` with every trailing ".jar" removed.
std::string mod_display_name(std::string file_name);

// Downloads the pack at `mrpack_url`, reads its index and puts every file the
// index places under "mods/" into the instance's mods folder. Answers the
// mods present at the end, in index order; a file none of whose addresses
// worked is left out silently.
Result<std::vector<ModpackMod>> install_modpack(const std::string& instance_id, const std::string& mrpack_url,
                                                const PlatformProfile& platform);

void register_modpack_commands(CommandTable& table);

}  // namespace emberwick::commands
