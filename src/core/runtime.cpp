/*
 * Runs queued tasks on a pool of threads that grows on demand and shrinks when idle. spawn either
 * wakes a waiting worker or starts a new one, and each worker takes tasks until idleness or
 * shutdown ends it. One mutex guards the queue, the thread list and the counters; it is not held
 * while a task runs.
 */
#include "core/runtime.hpp"

#include <algorithm>

namespace emberwick {

TaskRuntime::TaskRuntime(std::size_t kept_workers, std::chrono::milliseconds idle_timeout)
    : kept_(std::max<std::size_t>(kept_workers, 1)), idle_timeout_(idle_timeout) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // Threads that ended on their own are joined here, where the lock is held
  // anyway, so the list does not grow without end.
  if (!finished_.empty()) {
    for (auto id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(),
                             [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        it->detach();
        threads_.erase(it);
      }
    }
    finished_.clear();
  }
  // A worker that was notified but has not yet woken still counts as idle, so idle workers are
  // weighed against the whole queue: with one idle and two tasks queued, 1 >= 2 fails and a thread
  // is added.
  if (idle_ >= queue_.size()) {
    work_ready_.notify_one();
  } else {
    ++alive_;
    threads_.emplace_back([this] { worker_loop(); });
  }
  return true;
}

void TaskRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = work_ready_.wait_for(lock, idle_timeout_,
                                              [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // A timeout means the queue is still empty under the lock, so leaving here strands no task.
      if (!woken && alive_ > kept_) break;
      continue;
    }
    if (stopping_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // Destroys what the task captured before the lock is taken again, so those destructors may
    // call into the runtime.
    task = nullptr;
    lock.lock();
  }
  --alive_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

bool TaskRuntime::wait_for(std::chrono::steady_clock::duration duration) {
  std::unique_lock lock(mutex_);
  return !stop_.wait_for(lock, duration, [this] { return stopping_; });
}

bool TaskRuntime::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void TaskRuntime::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    // Moved out so the joins below run without the lock, which ending workers need.
    threads.swap(threads_);
    finished_.clear();
  }
  work_ready_.notify_all();
  stop_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else if (t.joinable())
      t.join();
  }
}

std::size_t TaskRuntime::workers() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

}  // namespace emberwick
