#pragma once
// The commands over what the game keeps inside an instance: its worlds
// (listed, backed up, moved to the trash) and its server list. Each is a
// thin registration of an instance/ function.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_world_commands(CommandTable& table);

}  // namespace emberwick::commands
