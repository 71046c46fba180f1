// The pool that unpacks and hashes finished downloads: jobs handed on from
// several threads all run, side by side, and waiting means every one ran.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "support/work_pool.hpp"

namespace emberwick {
namespace {

TEST(WorkPool, RunsEveryJobSideBySideAndWaitsForAllOfThem) {
  std::atomic<int> done = 0;
  std::vector<int> written(200, 0);
  {
    WorkPool pool(2);
    // Two jobs that only finish once both run: the threads work side by side.
    std::latch both(2);
    for (int i = 0; i < 2; ++i)
      pool.add([&] {
        both.arrive_and_wait();
        ++done;
      });
    // Jobs handed on from two threads at once, each writing its own slot.
    std::thread other([&] {
      for (int i = 0; i < 100; ++i) pool.add([&, i] { written[i] = i + 1; ++done; });
    });
    for (int i = 100; i < 200; ++i) pool.add([&, i] { written[i] = i + 1; ++done; });
    other.join();
    pool.wait();
    EXPECT_EQ(done.load(), 202);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(written[i], i + 1);
    // Jobs added after a wait still run, at the latest as the pool goes.
    for (int i = 0; i < 10; ++i) pool.add([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 212);
}

}  // namespace
}  // namespace emberwick
