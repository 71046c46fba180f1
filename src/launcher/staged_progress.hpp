#pragma once
// Progress of work that runs at once but is told in order. The downloads
// of a launch overlap, yet the page hears of them stage after stage, as if
// each had waited for the one before it: a stage's messages are held until
// every earlier stage has finished, and dropped if one of those never does.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/download.hpp"

namespace emberwick::launcher {

class StagedProgress {
 public:
  // `stages` is the number of stages, told in the order 0, 1, ...
  StagedProgress(EventSink& events, std::size_t stages);

  // Sends the progress of `step` now when `stage` is the first one still
  // running, else when its turn comes.
  void emit(std::size_t stage, LaunchStep step, std::string message);
  // No more messages will come from `stage`; the next stages' held
  // messages follow in turn.
  void finish(std::size_t stage);

 private:
  struct Held {
    LaunchStep step;
    std::string message;
  };
  void release();

  EventSink& events_;
  std::mutex mutex_;
  std::vector<std::vector<Held>> held_;
  std::vector<bool> finished_;
  // The first stage not yet finished: its messages go out at once.
  std::size_t current_ = 0;
};

}  // namespace emberwick::launcher
