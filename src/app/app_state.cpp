/*
 * Guards one map of running games with one mutex and builds the shared state from the start steps.
 * Lookup and removal happen under a single lock, so no other thread can change an entry between
 * them. A newer launch replaces the older entry, which is why one removal also demands a matching
 * pid.
 */
#include "app/app_state.hpp"

#include "discord/presence.hpp"

namespace emberwick {

void PidStore::insert(const std::string& instance_id, RunningGame game) {
  std::lock_guard lock(mutex_);
  games_.insert_or_assign(instance_id, std::move(game));
}

std::optional<RunningGame> PidStore::find(const std::string& instance_id) const {
  std::lock_guard lock(mutex_);
  auto it = games_.find(instance_id);
  if (it == games_.end()) return std::nullopt;
  // The copy shares ownership of the pidfd, which therefore outlives the entry if another thread
  // removes it.
  return it->second;
}

std::optional<RunningGame> PidStore::take(const std::string& instance_id) {
  std::lock_guard lock(mutex_);
  auto it = games_.find(instance_id);
  if (it == games_.end()) return std::nullopt;
  // Moved out first, because erase destroys the entry.
  RunningGame game = std::move(it->second);
  games_.erase(it);
  return game;
}

bool PidStore::remove_if_pid(const std::string& instance_id, std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = games_.find(instance_id);
  // If pid 200 has replaced pid 100, a late call with 100 returns false and the newer game stays
  // listed.
  if (it == games_.end() || it->second.pid != pid) return false;
  games_.erase(it);
  return true;
}

std::size_t PidStore::size() const {
  std::lock_guard lock(mutex_);
  return games_.size();
}

const std::vector<StartStep>& start_steps() {
  static const std::vector<StartStep> steps{
      {"rpc",
       [](AppState& state, const Endpoints& endpoints) {
         discord::PresenceOptions options;
         options.client_id = endpoints.discord_client_id;
         state.rpc = discord::start_presence(std::move(options));
       }},
  };
  return steps;
}

AppState make_app_state(const Endpoints& endpoints) {
  AppState state;
  for (const auto& step : start_steps()) step.run(state, endpoints);
  return state;
}

}  // namespace emberwick
