#pragma once
// Pressing Play: everything a game needs is made present (version document,
// client jar, libraries and their native code, the mod loader, assets),
// then the game is started with its output followed. The result comes back
// once the game runs; nobody waits for it to end.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "launcher/game_output.hpp"
#include "launcher/command_line.hpp"
#include "launcher/loaders/loader.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

struct LaunchRequest {
  std::string instance_id;
  std::string version;
  Loader loader = Loader::Vanilla;
  std::optional<std::string> loader_version;
  std::string username;
  std::string access_token;
  std::string uuid;
  std::optional<std::string> java_path;
  std::optional<std::string> jvm_args;
  std::uint32_t memory_mb = 0;
  // The game window's size; the game's own default unless both are set.
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  // Straight into a world or onto a server.
  std::optional<QuickPlay> quick_play;
};

struct LaunchResult {
  bool success = true;
  std::string message;
  std::optional<std::uint32_t> pid;

  nlohmann::ordered_json to_json() const;
};

// Runs the whole launch, reporting each phase as "download-progress". The
// instance identifier must already have been checked as a plain folder name.
// `watch` hears of the game once it runs and when it ends; the game's output
// goes to `watch.output`, or to `events` when that is empty (which must then
// outlive the game).
Result<LaunchResult> launch_minecraft(EventSink& events, const Endpoints& endpoints, const PlatformProfile& platform,
                                      const LaunchRequest& request, GameWatch watch = {});

}  // namespace emberwick::launcher
