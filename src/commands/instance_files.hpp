#pragma once
// The commands over what an instance's folder holds besides mods and packs:
// its screenshots, its logs and crash reports, and the status of a game
// server the player names. Each is a thin registration of an instance/
// function.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_instance_file_commands(CommandTable& table);

}  // namespace emberwick::commands
