// The sinks that a game's output readers send through: closing them while
// readers are sending leaves nothing on its way to the real sink.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "launcher/running_games.hpp"

namespace emberwick::launcher {
namespace {

using namespace std::chrono_literals;

// Counts events, and fails loudly (through the count) when one arrives after
// its owner said it was done with it.
class CountingSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {
    if (done_) ++late_;
    ++received_;
  }
  std::atomic<bool> done_ = false;
  std::atomic<int> received_ = 0;
  std::atomic<int> late_ = 0;
};

TEST(GameOutputSinks, CloseOutputStopsEveryReaderEvenThoseMidEvent) {
  CountingSink sink;
  PidStore store;
  constexpr int kGames = 4;
  std::latch sending(kGames * 2);
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int g = 0; g < kGames; ++g) {
    // Two readers per game share its sink, as stdout and stderr do.
    std::shared_ptr<EventSink> output = store.output_sink(sink);
    for (int r = 0; r < 2; ++r)
      readers.emplace_back([output, &sending, &stop] {
        sending.count_down();
        while (!stop) output->emit("game-log", {{"line", "x"}});
      });
  }
  sending.wait();
  std::this_thread::sleep_for(20ms);
  store.close_output();
  sink.done_ = true;
  std::this_thread::sleep_for(20ms);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(sink.received_.load(), 0);
  EXPECT_EQ(sink.late_.load(), 0);

  // A game started after the end sends nothing either.
  store.output_sink(sink)->emit("game-log", {{"line", "late"}});
  EXPECT_EQ(sink.late_.load(), 0);
}

}  // namespace
}  // namespace emberwick::launcher
