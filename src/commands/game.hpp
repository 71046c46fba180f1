#pragma once
// Running and stopping the game: launch_game starts an instance's game and
// records it, kill_instance asks a recorded game to end.

#include <functional>
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "launcher/launch.hpp"

namespace emberwick::commands {

// One launch as both commands make it: launch_game takes every value from
// its caller, launch_instance from the instance's record and the settings.
struct GameLaunch {
  launcher::LaunchRequest request;
  // Told once the game has ended (not when the launch fails before it runs).
  std::function<void()> ended;
};

// Claims the instance, resolves its Fabric loader when it has none, starts
// the game and follows it. Fails when the instance is already running or
// being launched, and with the launch's own message otherwise.
Result<launcher::LaunchResult> run_game_launch(GameLaunch launch, Services& services);

void register_game_commands(CommandTable& table);

}  // namespace emberwick::commands
