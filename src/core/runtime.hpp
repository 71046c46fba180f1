#pragma once
// The runtime that runs asynchronous commands. Commands block on the network
// and on files, and some wait for minutes (a sign-in poll, a launch), so the
// pool grows a thread whenever every worker is busy instead of letting one
// long task hold up the others; workers that stay idle go away again.
//
// Waiting is done with wait_for(), which returns early when the runtime shuts
// down, so no timer outlives the program.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace emberwick {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t kept_workers = 2,
                       std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues `task`; false after shutdown, when the task is not run.
  bool spawn(std::function<void()> task);

  // Sleeps for `duration`; false when woken early by shutdown.
  bool wait_for(std::chrono::steady_clock::duration duration);

  bool stopping() const;

  // Wakes every waiter, lets running tasks finish, drops queued ones and
  // joins the workers. Idempotent.
  void shutdown();

  // Number of worker threads alive now.
  std::size_t workers() const;

 private:
  void worker_loop();

  const std::size_t kept_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable stop_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace emberwick
