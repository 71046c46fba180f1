#pragma once
// The values every command may share: the table of running games and the
// presence handle. Both are created once at start and live for the whole
// process.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/endpoints.hpp"

namespace emberwick {

namespace discord {
class DiscordRpc;
}

// One running game as the launcher knows it. The pidfd (when there is one)
// names exactly this process, even after its pid has been reused.
struct RunningGame {
  std::uint32_t pid = 0;
  std::shared_ptr<const int> pidfd;  // owned elsewhere; kept alive while listed
};

// Instance identifier -> the last game started for it. Every access takes
// the lock for one lookup, insertion or removal.
class PidStore {
 public:
  void insert(const std::string& instance_id, RunningGame game);
  std::optional<RunningGame> find(const std::string& instance_id) const;
  // Removes the entry and hands it over; none when there was none.
  std::optional<RunningGame> take(const std::string& instance_id);
  // Removes the entry only while it still holds the game with `pid`, so a
  // newer launch of the same instance keeps its entry.
  bool remove_if_pid(const std::string& instance_id, std::uint32_t pid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RunningGame> games_;
};

struct AppState {
  std::shared_ptr<PidStore> pid_store = std::make_shared<PidStore>();
  // Set by the presence start step; empty until then (and in tests that do
  // not run it).
  std::shared_ptr<discord::DiscordRpc> rpc;
};

// A start step creates one shared value and registers it in the state.
struct StartStep {
  std::string name;
  std::function<void(AppState&, const Endpoints&)> run;
};

// The start steps of every subsystem that keeps a value in the shared state,
// in the order they run.
const std::vector<StartStep>& start_steps();

// Creates the shared state: an empty pidStore, then every start step.
AppState make_app_state(const Endpoints& endpoints);

}  // namespace emberwick
