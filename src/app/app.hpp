#pragma once
// One running program's commands and everything they share, assembled from
// the endpoints in one place: the window program and emberwick-invoke both
// build exactly this and differ only in their sink and main thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/shared.hpp"
#include "core/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"

namespace emberwick {

// A start step creates one shared value and puts it into the shared
// services.
struct StartStep {
  std::string name;
  std::function<void(SharedServices&, const Endpoints&)> run;
};

// The start steps of every subsystem that keeps a shared value, in the
// order they run.
const std::vector<StartStep>& start_steps();

class App {
 public:
  // Runs every start step. `events` and `main` must outlive the App.
  App(Endpoints endpoints, EventSink& events, MainThread& main, const PlatformProfile& platform = current_profile());
  // Calls shutdown().
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const CommandTable& commands() const { return commands_; }
  Services& services() { return services_; }
  SharedServices& shared() { return shared_; }

  // Answers one call; see emberwick::dispatch. Main thread only.
  void dispatch(const std::string& name, nlohmann::json args, Reply reply);

  // Gives queued presence messages up to `limit` to reach Discord. Nothing
  // waits when Discord is absent.
  void finish_presence(std::chrono::milliseconds limit);

  // Ends the runtime (running tasks finish, timers end at once, later calls
  // are refused), then silences the output of games that still run: after
  // this nothing more reaches `events`, while the games themselves go on.
  // Idempotent.
  void shutdown();

 private:
  const Endpoints endpoints_;
  const PlatformProfile& platform_;
  // The library's events pass through this, closed at shutdown: games that
  // outlive the window still book their play time.
  std::shared_ptr<EventRelay> library_events_;
  SharedServices shared_;
  TaskRuntime runtime_;
  Services services_;
  const CommandTable commands_;
};

}  // namespace emberwick
