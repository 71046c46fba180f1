/*
 * Builds the shared services, passes calls to the command table and ends everything in a fixed
 * order. Construction sets the library before it runs the start steps, so a step can use the
 * library and whatever an earlier step left. Shutdown ends the runtime first and closes the
 * outputs after it.
 */
#include "app/app.hpp"

#include "app/registry.hpp"
#include "discord/presence.hpp"
#include "minecraft/paths.hpp"

namespace emberwick {

const std::vector<StartStep>& start_steps() {
  static const std::vector<StartStep> steps{
      {"rpc",
       [](SharedServices& shared, const Endpoints& endpoints) {
         discord::PresenceOptions options;
         options.client_id = endpoints.discord_client_id;
         shared.rpc = discord::start_presence(std::move(options));
       }},
  };
  return steps;
}

App::App(Endpoints endpoints, EventSink& events, MainThread& main, const PlatformProfile& platform)
    : endpoints_(std::move(endpoints)),
      platform_(platform),
      library_events_(std::make_shared<EventRelay>(events)),
      services_{shared_, events, main, runtime_, endpoints_, platform_},
      commands_(make_command_table()) {
  shared_.library = std::make_shared<library::Library>(minecraft::get_data_directory(platform_), library_events_);
  for (const auto& step : start_steps()) step.run(shared_, endpoints_);
}

// A second pass when shutdown() was already called, so each of its steps must bear repeating.
App::~App() { shutdown(); }

void App::shutdown() {
  runtime_.shutdown();
  // No launch can start a game any more; the readers of those still running
  // outlive this object and must not reach its sink.
  shared_.pid_store->close_output();
  // Comes after the runtime's tasks have finished, so library events they raise still reach the
  // sink.
  library_events_->close();
}

void App::dispatch(const std::string& name, nlohmann::json args, Reply reply) {
  // The qualifier is needed: a bare dispatch would find this member, not the free function.
  emberwick::dispatch(commands_, services_, name, std::move(args), std::move(reply));
}

void App::finish_presence(std::chrono::milliseconds limit) {
  if (shared_.rpc) shared_.rpc->finish(limit);
}

}  // namespace emberwick
