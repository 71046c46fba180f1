#pragma once
// Why a game crashed: every launched game is followed to its end, and one
// that fails (a non-zero exit, or a crash report written while it ran) is
// explained in a "game-crashed" event. analyze_crash explains an earlier
// crash of an instance on demand.

#include "core/command_table.hpp"
#include "launcher/game_output.hpp"
#include "launcher/launch.hpp"

namespace emberwick::commands {

// Makes `watch` keep the game's last lines and explain a crash when the game
// ends. Its events go to `watch.output`, which must already be set. A game
// the player stopped is not explained.
void watch_for_crash(launcher::GameWatch& watch, const launcher::LaunchRequest& request, Services& services);

void register_crash_commands(CommandTable& table);

}  // namespace emberwick::commands
