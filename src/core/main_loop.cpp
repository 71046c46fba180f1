/*
 * Queues work posted from any thread and runs it, oldest first, on whichever thread is inside
 * run_until.
 */
#include "core/main_loop.hpp"

namespace emberwick {

void SimpleMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  ready_.notify_one();
}

bool SimpleMainLoop::run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // On a timeout the condition is asked once more, since it may have come true without any
      // work being posted.
      if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so the work can itself call post.
    work();
  }
  return true;
}

}  // namespace emberwick
