#include "commands/game.hpp"

#include <signal.h>

#include <memory>

#include "content/modpack.hpp"
#include "commands/crashes.hpp"
#include "commands/shared.hpp"
#include "discord/presence.hpp"
#include "launcher/launch.hpp"
#include "minecraft/catalogue.hpp"
#include "minecraft/paths.hpp"
#include "support/text.hpp"

extern "C" {
#include <sys/pidfd.h>
}

namespace emberwick::commands {
namespace {

// Gives a launch's claim on its instance back however the launch ends; by
// then a game that started holds the instance through its entry.
class ClaimedInstance {
 public:
  ClaimedInstance(launcher::PidStore& store, std::string instance_id)
      : store_(store), instance_id_(std::move(instance_id)) {}
  ClaimedInstance(const ClaimedInstance&) = delete;
  ClaimedInstance& operator=(const ClaimedInstance&) = delete;
  ~ClaimedInstance() { store_.release_launch(instance_id_); }

 private:
  launcher::PidStore& store_;
  std::string instance_id_;
};

// The loader build a launch starts. The instance's own record wins; a
// modpack instance from before records kept none there, so the version its
// pack asked for, kept in the instance folder, comes next; an instance with
// neither gets the newest stable build for its game version, as a new
// instance would. Without a build the launch would start the plain game and
// leave every mod of the instance unloaded.
Result<std::string> loader_version_for(launcher::Loader loader, const std::optional<std::string>& given,
                                       const std::string& instance_id, const std::string& version, const Services& s) {
  if (given && !trim(*given).empty()) return *given;
  if (auto stored = content::stored_loader_version(minecraft::get_instance_path(instance_id, s.platform), loader))
    return *stored;
  return launcher::preferred_loader_version(s.endpoints, loader, version);
}

}  // namespace

Result<launcher::LaunchResult> run_game_launch(GameLaunch launch, Services& s) {
  launcher::LaunchRequest& request = launch.request;
  const std::string instance_id = request.instance_id;
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const std::string version = request.version;
  const std::string loader(launcher::loader_key(request.loader));
  const std::shared_ptr<discord::DiscordRpc> rpc = s.shared.rpc;
  const std::shared_ptr<launcher::PidStore> store = s.shared.pid_store;

  switch (store->claim_launch(instance_id)) {
    case launcher::LaunchClaim::Granted: break;
    case launcher::LaunchClaim::Running: return fail("This instance is already running");
    case launcher::LaunchClaim::Launching: return fail("This instance is already being launched");
  }
  const ClaimedInstance claim(*store, instance_id);

  if (request.loader != launcher::Loader::Vanilla) {
    auto resolved = loader_version_for(request.loader, request.loader_version, instance_id, version, s);
    if (!resolved) return fail(resolved.error());
    request.loader_version = std::move(*resolved);
  }

  if (rpc) rpc->set_launching(instance_id, version);

  launcher::GameWatch watch;
  // The game is recorded, and shown as playing, before its output is read:
  // a game that ends at once then still ends as idle, and its entry goes.
  watch.started = [store, rpc, instance_id, version, loader](const launcher::RunningGame& game) {
    store->insert(instance_id, game);
    if (rpc) rpc->set_playing(instance_id, version, loader);
  };
  watch.output_closed = [rpc] {
    if (rpc) rpc->set_idle();
  };
  // Only this game's own entry goes: once a later launch has found this
  // game ended, the entry may already hold that launch's game.
  watch.exited = [store, instance_id, ended = std::move(launch.ended)](const launcher::RunningGame& game) {
    store->remove_if_pid(instance_id, game.pid);
    if (ended) ended();
  };
  // The game may outlive the page that started it: its output goes through
  // a sink that the program silences before its own sink goes.
  watch.output = store->output_sink(s.events);
  // A game that fails is explained to the player once it has ended.
  watch_for_crash(watch, request, s);

  return launcher::launch_minecraft(s.events, s.endpoints, s.platform, request, std::move(watch));
}

namespace {

Result<nlohmann::ordered_json> launch_game(const Args& a, Services& s) {
  GameLaunch launch;
  launcher::LaunchRequest& request = launch.request;
  request.instance_id = a.str("instanceId");
  request.version = a.str("version");
  auto loader = launcher::read_loader(a.str("loader"));
  if (!loader) return fail(loader.error());
  request.loader = *loader;
  request.loader_version = a.opt("loaderVersion");
  request.username = a.str("username");
  request.access_token = a.str("accessToken");
  request.uuid = a.str("uuid");
  request.java_path = a.opt("javaPath");
  request.jvm_args = a.opt("jvmArgs");
  request.memory_mb = a.u32("ramMb");
  auto launched = run_game_launch(std::move(launch), s);
  if (!launched) return fail(launched.error());
  return launched->to_json();
}

Result<nlohmann::ordered_json> kill_instance(const Args& a, Services& s) {
  auto game = s.shared.pid_store->take(a.str("instanceId"));
  if (!game) return fail("No running process found for this instance");
  // The signal goes through the game's own descriptor: once the game is
  // gone this fails instead of reaching whatever process has its pid now.
  if (!game->pidfd || ::pidfd_send_signal(*game->pidfd, SIGTERM, nullptr, 0) != 0)
    return fail("Failed to kill process " + std::to_string(game->pid));
  if (s.shared.rpc) s.shared.rpc->set_idle();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_game_commands(CommandTable& table) {
  table.declare_event({"download-progress", "DownloadProgress"});
  table.declare_event({"game-log", "GameLogLine"});
  table.declare_event({"game-stopped", "null"});
  table.add({.name = "launch_game",
             .kind = Kind::Async,
             .result = "LaunchResult",
             .args = {{"instanceId", ArgType::String},
                      {"version", ArgType::String},
                      {"loader", ArgType::String},
                      {"loaderVersion", ArgType::OptionalString},
                      {"username", ArgType::String},
                      {"accessToken", ArgType::String},
                      {"uuid", ArgType::String},
                      {"ramMb", ArgType::U32},
                      {"javaPath", ArgType::OptionalString},
                      {"jvmArgs", ArgType::OptionalString}},
             .body = launch_game});
  table.add({.name = "kill_instance",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"instanceId", ArgType::String}},
             .body = kill_instance});
}

}  // namespace emberwick::commands
