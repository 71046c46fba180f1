#include "commands/game.hpp"

#include <signal.h>

#include <memory>

#include "commands/shared.hpp"
#include "discord/presence.hpp"
#include "launcher/launch.hpp"
#include "support/text.hpp"

extern "C" {
#include <sys/pidfd.h>
}

namespace emberwick::commands {
namespace {

Result<nlohmann::ordered_json> launch_game(const Args& a, Services& s) {
  const std::string& instance_id = a.str("instanceId");
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const std::string& version = a.str("version");
  const std::string& loader = a.str("loader");
  const std::shared_ptr<discord::DiscordRpc> rpc = s.shared.rpc;
  const std::shared_ptr<launcher::PidStore> store = s.shared.pid_store;

  if (rpc) rpc->set_launching(instance_id, version);

  launcher::LaunchRequest request;
  request.instance_id = instance_id;
  request.version = version;
  request.loader = loader;
  request.loader_version = a.opt("loaderVersion");
  request.username = a.str("username");
  request.access_token = a.str("accessToken");
  request.uuid = a.str("uuid");
  request.java_path = a.opt("javaPath");
  request.jvm_args = a.opt("jvmArgs");
  request.memory_mb = a.u32("ramMb");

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
  // A newer launch of the same instance has replaced the entry by then and
  // keeps it; only this game's own entry goes.
  watch.exited = [store, instance_id](const launcher::RunningGame& game) { store->remove_if_pid(instance_id, game.pid); };
  // The game may outlive the page that started it: its output goes through
  // a sink that the program silences before its own sink goes.
  watch.output = store->output_sink(s.events);

  auto launched = launcher::launch_minecraft(s.events, s.endpoints, s.platform, request, std::move(watch));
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
  table.add({.name = "launch_game",
             .kind = Kind::Async,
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
             .args = {{"instanceId", ArgType::String}},
             .body = kill_instance});
}

}  // namespace emberwick::commands
