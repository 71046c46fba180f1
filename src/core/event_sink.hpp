#pragma once
// The two ways the core reaches the outside while a command runs: events to
// the page, and work that must happen on the main thread. The window shell
// implements both with its main loop; emberwick-invoke with standard error
// and its own loop. The core never knows which.

#include <functional>
#include <shared_mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace emberwick {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `payload` to every listener of `name`. Safe from any thread.
  // Payloads are ordered JSON so records keep the key order they define.
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Forwards events to a sink owned elsewhere until it is closed. A thread that
// may outlive the sink's owner (the output reader of a game that goes on
// running) holds a relay instead of the sink; the owner closes the relay
// before the sink goes, and whatever arrives after that is dropped.
class EventRelay final : public EventSink {
 public:
  explicit EventRelay(EventSink& target) : target_(&target) {}
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  // Once this returns, nothing reaches the target any more, not even an
  // event that was on its way when it was called. Must not be called from
  // inside the target's own emit.
  void close();

 private:
  std::shared_mutex mutex_;
  EventSink* target_;
};

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `work` on the main thread, later. Safe from any thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace emberwick
