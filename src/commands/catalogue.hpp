#pragma once
// The commands that list what can be installed: the game's versions and the
// Fabric loader's versions for one of them.

#include "core/command_table.hpp"

namespace emberwick::commands {

// get_mc_versions and get_fabric_versions.
void register_catalogue_commands(CommandTable& table);

}  // namespace emberwick::commands
