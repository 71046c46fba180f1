#pragma once
// The games this process has started and that still run, by instance. The
// table is created once at start and shared by every command that launches
// or stops a game.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/event_sink.hpp"

namespace emberwick::launcher {

// One running game as the launcher knows it. The pidfd (when there is one)
// names exactly this process, even after its pid has been reused.
struct RunningGame {
  std::uint32_t pid = 0;
  std::shared_ptr<const int> pidfd;  // owned elsewhere; kept alive while listed
  // The program it was started with (its Java), to tell which Java a game
  // that failed was running on.
  std::filesystem::path program;
};

// Whether a launch of an instance may go ahead.
enum class LaunchClaim { Granted, Running, Launching };

// Instance identifier -> the game running for it. Every access takes the
// lock for one lookup, insertion or removal.
//
// An instance runs at most one game: a second game of it would be left
// running with no entry to stop it by. A launch therefore claims its
// instance first and gives the claim back once it has ended, whether its
// game started or not.
//
// A game's output readers live as long as the game, which may be longer
// than the program's page or its event sink: they send through a sink made
// here, which the owner of the real one silences before it goes.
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

  // Granted unless the instance has a game that still runs or another
  // launch of it is under way. An entry whose game has already ended, but
  // whose reader has not yet taken it away, no longer counts as running.
  LaunchClaim claim_launch(const std::string& instance_id);
  void release_launch(const std::string& instance_id);

  // A sink for the output readers of a game about to start: it forwards to
  // `events` until close_output(), and sends nothing once that has run.
  std::shared_ptr<EventSink> output_sink(EventSink& events);
  // Silences the readers of every game started so far and of any started
  // later, waiting for an event that is being sent. The games run on and
  // their pipes are still drained; only their lines go nowhere.
  void close_output();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RunningGame> games_;
  std::unordered_set<std::string> launching_;
  std::vector<std::weak_ptr<EventRelay>> relays_;
  bool output_closed_ = false;
};

}  // namespace emberwick::launcher
