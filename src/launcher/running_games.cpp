#include "launcher/running_games.hpp"

#include <poll.h>

#include <algorithm>

namespace emberwick::launcher {

void PidStore::insert(const std::string& instance_id, RunningGame game) {
  std::lock_guard lock(mutex_);
  games_.insert_or_assign(instance_id, std::move(game));
}

std::optional<RunningGame> PidStore::find(const std::string& instance_id) const {
  std::lock_guard lock(mutex_);
  auto it = games_.find(instance_id);
  if (it == games_.end()) return std::nullopt;
  return it->second;
}

std::optional<RunningGame> PidStore::take(const std::string& instance_id) {
  std::lock_guard lock(mutex_);
  auto it = games_.find(instance_id);
  if (it == games_.end()) return std::nullopt;
  RunningGame game = std::move(it->second);
  games_.erase(it);
  return game;
}

bool PidStore::remove_if_pid(const std::string& instance_id, std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = games_.find(instance_id);
  if (it == games_.end() || it->second.pid != pid) return false;
  games_.erase(it);
  return true;
}

namespace {

// A pidfd becomes readable once its process has ended. Without a pidfd
// nothing can be known, and the game is taken to be running.
bool has_ended(const RunningGame& game) {
  if (!game.pidfd) return false;
  pollfd probe{*game.pidfd, POLLIN, 0};
  return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN) != 0;
}

}  // namespace

LaunchClaim PidStore::claim_launch(const std::string& instance_id) {
  std::lock_guard lock(mutex_);
  if (launching_.contains(instance_id)) return LaunchClaim::Launching;
  if (auto it = games_.find(instance_id); it != games_.end()) {
    if (!has_ended(it->second)) return LaunchClaim::Running;
    games_.erase(it);
  }
  launching_.insert(instance_id);
  return LaunchClaim::Granted;
}

void PidStore::release_launch(const std::string& instance_id) {
  std::lock_guard lock(mutex_);
  launching_.erase(instance_id);
}

std::size_t PidStore::size() const {
  std::lock_guard lock(mutex_);
  return games_.size();
}

std::shared_ptr<EventSink> PidStore::output_sink(EventSink& events) {
  auto relay = std::make_shared<EventRelay>(events);
  std::lock_guard lock(mutex_);
  if (output_closed_) {
    relay->close();
    return relay;
  }
  // Relays of games that have ended are gone; their places are reused.
  std::erase_if(relays_, [](const std::weak_ptr<EventRelay>& r) { return r.expired(); });
  relays_.push_back(relay);
  return relay;
}

void PidStore::close_output() {
  std::vector<std::weak_ptr<EventRelay>> relays;
  {
    std::lock_guard lock(mutex_);
    output_closed_ = true;
    relays.swap(relays_);
  }
  // Closed outside the store's lock: a reader in the middle of an event may
  // be waiting for that lock in one of the game's hooks.
  for (const auto& weak : relays)
    if (auto relay = weak.lock()) relay->close();
}

}  // namespace emberwick::launcher
