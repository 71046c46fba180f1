#pragma once
// A main thread for programs without a window (emberwick-invoke, tests): work
// posted from any thread runs when the owner pumps the loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/event_sink.hpp"

namespace emberwick {

class SimpleMainLoop final : public MainThread {
 public:
  void post(std::function<void()> work) override;

  // Runs posted work on the calling thread until `done` holds (checked after
  // each piece of work) or `timeout` has passed; true when `done` held.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::steady_clock::duration timeout = std::chrono::hours(24 * 365));

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace emberwick
