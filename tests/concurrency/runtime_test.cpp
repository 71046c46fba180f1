// The task runtime: long tasks never hold up others, and waits end at shutdown.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "core/runtime.hpp"

namespace emberwick {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, GrowsSoThatBlockedTasksDoNotHoldUpNewOnes) {
  TaskRuntime runtime(2);
  constexpr int kTasks = 12;
  // The latch opens only when all 12 tasks run at once. With just the two workers asked for, both
  // would block in wait() and done would stay at 0.
  std::latch all_running(kTasks);
  std::atomic<int> done = 0;
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(runtime.spawn([&] {
      all_running.count_down();
      // Each task blocks until every other one has started too.
      all_running.wait();
      ++done;
    }));
  // The deadline ends the polling, so a runtime that does not grow shows up as a failed count.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (done.load() < kTasks && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_GE(runtime.workers(), 2u);
}

TEST(TaskRuntime, IdleWorkersAboveTheKeptNumberGoAway) {
  TaskRuntime runtime(1, 50ms);
  std::latch started(4);
  // The four tasks wait for one another, which forces four workers to exist at the same time
  // before the shrinking is watched.
  for (int i = 0; i < 4; ++i) runtime.spawn([&] { started.count_down(); started.wait(); });
  started.wait();
  // Both polling loops below share this one deadline.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (runtime.workers() > 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runtime.workers(), 1u);
  // The runtime still takes work after shrinking.
  std::atomic<bool> ran = false;
  runtime.spawn([&] { ran = true; });
  while (!ran && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran);
}

TEST(TaskRuntime, ShutdownWakesWaitersAndRefusesNewTasks) {
  TaskRuntime runtime;
  // Stays -1 if the task never gets past its wait; 0 means the full hour passed, 1 that the wait
  // was cut short.
  std::atomic<int> woke_early = -1;
  std::latch waiting(1);
  runtime.spawn([&] {
    waiting.count_down();
    woke_early = runtime.wait_for(1h) ? 0 : 1;
  });
  waiting.wait();
  // The latch is counted down just before wait_for is entered, so this pause gives the task time
  // to be really waiting.
  std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  runtime.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Read without polling: shutdown has to return only after the woken task has stored its result.
  EXPECT_EQ(woke_early.load(), 1);
  EXPECT_FALSE(runtime.spawn([] {}));
  EXPECT_FALSE(runtime.wait_for(1h)) << "a wait after shutdown returns at once";
}

TEST(TaskRuntime, AShortWaitRunsItsCourse) {
  TaskRuntime runtime;
  const auto start = std::chrono::steady_clock::now();
  // True means that the whole time passed without a shutdown.
  EXPECT_TRUE(runtime.wait_for(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace emberwick
