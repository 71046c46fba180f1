#pragma once
// Running and stopping the game: launch_game starts an instance's game and
// records it, kill_instance asks a recorded game to end.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_game_commands(CommandTable& table);

}  // namespace emberwick::commands
