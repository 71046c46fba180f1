#pragma once
// The two ways the core reaches the outside while a command runs: events to
// the page, and work that must happen on the main thread. The window shell
// implements both with its main loop; emberwick-invoke with standard error
// and its own loop. The core never knows which.

#include <functional>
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

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `work` on the main thread, later. Safe from any thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace emberwick
