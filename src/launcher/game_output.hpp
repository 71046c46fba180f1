#pragma once
// Following a running game: every line it writes becomes a "game-log" event
// for the console, and the end of its standard error is how the launcher
// learns that the game is over. The line handling is plain functions over
// bytes; the threads that feed them from the game's pipes are thin.

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/running_games.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// How much of a pipe is read at a time. A line longer than this is still
// delivered as one line.
inline constexpr std::size_t kGameOutputBuffer = 8192;

// A pipe that fails this many reads in a row, with nothing read in between,
// is treated as ended: an error that keeps coming back must not keep a
// reader thread spinning for ever.
inline constexpr int kReadFailuresBeforeEnd = 8;

// Cuts a byte stream into lines at line feeds. The line feed, and a
// carriage return just before it, are not part of the line.
class LineSplitter {
 public:
  // Appends every line that `bytes` completes to `lines`.
  void feed(std::string_view bytes, std::vector<std::string>& lines);
  // At the end of the stream: the last line when it had no line feed.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

enum class GameStream { Stdout, Stderr };

// The last lines a game wrote, on both streams in the order they were read,
// kept while it runs so that its end can still be explained once its pipes
// are closed. Both readers add to it, so every call takes a lock.
class OutputTail {
 public:
  // Keeps at most `max_lines` lines of at most `max_line_bytes` bytes each:
  // a game that writes one endless line must not grow the launcher without
  // bound.
  explicit OutputTail(std::size_t max_lines, std::size_t max_line_bytes = 4096);
  void add(std::string_view line);
  // The kept lines, oldest first.
  std::vector<std::string> lines() const;

 private:
  const std::size_t max_lines_;
  const std::size_t max_line_bytes_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// "info", "warn" or "error". Standard output is always "info"; standard
// error is classified by case-sensitive substrings.
std::string_view log_level(GameStream stream, std::string_view line);

// One read from a pipe: the byte count, 0 at the end, or -1 with errno set.
using ReadFn = std::function<ssize_t(char* buffer, std::size_t size)>;

// Reads with `read` until the stream ends and sends one "game-log" event per
// line that is valid UTF-8; other lines are dropped from the console. With a
// `tail`, every line is also kept there, whatever its bytes.
void pump_game_output(const ReadFn& read, GameStream stream, EventSink& events, OutputTail* tail = nullptr);

// What the owner of a game hears about it. Every hook is optional and runs
// on a reader thread except `started`.
struct GameWatch {
  // The game runs and its output is about to be read.
  std::function<void(const RunningGame&)> started;
  // Standard error has ended; "game-stopped" is sent right after.
  std::function<void()> output_closed;
  // The process has ended and both readers are done, so no further event
  // is sent for this game. It is not reaped yet: its pid cannot have been
  // given to another process.
  std::function<void(const RunningGame&)> exited;
  // How the process ended, told right before `exited` (and under the same
  // conditions). Nothing the game wrote is still on its way by then.
  std::function<void(const RunningGame&, const ExitStatus&)> exit_status;
  // The process has been reaped; the last thing that happens for a game.
  std::function<void()> finished;
  // When set, the readers keep the game's last lines here as well.
  std::shared_ptr<OutputTail> tail;
  // Where the readers send the game's lines and its end. They hold it for as
  // long as the game runs, so an owner that may go first gives a sink it can
  // silence (PidStore::output_sink). Without one, the launch's own sink is
  // used, and it must then outlive the game.
  std::shared_ptr<EventSink> output;
};

// Starts the two readers of `child`, which must have been started with both
// output streams piped. The standard-error reader also waits for the process
// to end and reaps it, so a finished game never lingers. The readers share
// `events` and keep it as long as they run. Fails only when a thread cannot
// be started; the child has then been killed and reaped.
Result<void> watch_game(Child child, RunningGame game, std::shared_ptr<EventSink> events, GameWatch watch);

}  // namespace emberwick::launcher
