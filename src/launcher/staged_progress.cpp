#include "launcher/staged_progress.hpp"

namespace emberwick::launcher {

StagedProgress::StagedProgress(EventSink& events, std::size_t stages)
    : events_(events), held_(stages), finished_(stages, false) {}

void StagedProgress::emit(std::size_t stage, LaunchStep step, std::string message) {
  // Sending under the lock keeps the sink's order the stages' order, even
  // when two threads report at once.
  std::lock_guard lock(mutex_);
  if (stage == current_) {
    emit_progress(events_, step, std::move(message));
    return;
  }
  if (stage > current_ && stage < held_.size()) held_[stage].push_back(Held{step, std::move(message)});
}

void StagedProgress::finish(std::size_t stage) {
  std::lock_guard lock(mutex_);
  if (stage >= finished_.size()) return;
  finished_[stage] = true;
  release();
}

void StagedProgress::release() {
  while (current_ < finished_.size() && finished_[current_]) {
    ++current_;
    if (current_ == held_.size()) break;
    for (Held& held : held_[current_]) emit_progress(events_, held.step, std::move(held.message));
    held_[current_].clear();
  }
}

}  // namespace emberwick::launcher
