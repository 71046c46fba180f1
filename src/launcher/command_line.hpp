#pragma once
// The Java command line that starts a game: fixed Java options, the
// platform's own options, the user's extra options, the class path, the
// main class and the game's arguments filled in from the version document's
// template. Nothing here touches the disk or the environment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/version.hpp"
#include "support/result.hpp"
#include "platform/profile.hpp"

namespace emberwick::launcher {

// Straight into a world or onto a server from the launcher.
struct QuickPlay {
  enum class Kind { Singleplayer, Multiplayer };
  Kind kind = Kind::Singleplayer;
  // The world's folder name, or the server's address ("host" or "host:port").
  std::string target;
};

struct LaunchCommandInput {
  // The program to start; "java" (looked up on PATH) when absent.
  std::optional<std::string> java_path;
  std::uint32_t memory_mb = 0;
  std::filesystem::path natives_folder;
  std::vector<std::string> class_path;
  std::string main_class;
  std::string version;
  std::string username;
  std::string uuid;
  std::string access_token;
  std::filesystem::path instance_dir;
  std::filesystem::path assets_folder;
  // The user's extra Java options as one text, split at white space.
  std::optional<std::string> jvm_args;
  // What a mod loader appends to the JVM's options and the game's
  // arguments, and the name of its merged version (the game version's
  // when none).
  std::vector<std::string> loader_jvm_args;
  std::vector<std::string> loader_game_args;
  std::optional<std::string> version_name;
  // The shared libraries folder, which loader arguments may name.
  std::filesystem::path libraries_folder;
  // The game window's size, passed to the game when both are set.
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<QuickPlay> quick_play;
};

struct LaunchCommand {
  std::string program;
  // Each element is one argument of its own; no shell ever sees them.
  std::vector<std::string> args;
};

LaunchCommand build_launch_command(const LaunchCommandInput& input, const VersionDetail& detail,
                                   const PlatformProfile& platform);

// Whether the version's document offers the game's own quick-play options
// of that kind (versions from 1.20 on). Older versions can still be sent
// to a server with --server and --port, but cannot open a world.
bool supports_quick_play(const VersionDetail& detail, QuickPlay::Kind kind);

// The arguments that send the game to `quick_play`: the document's own
// quick-play options when it has them, else --server/--port for a server.
// Fails for a world on a version without quick play.
Result<std::vector<std::string>> quick_play_arguments(const VersionDetail& detail, const QuickPlay& quick_play);

// `text` cut at runs of Unicode white space, without empty pieces.
std::vector<std::string> split_at_white_space(std::string_view text);

}  // namespace emberwick::launcher
