#include "launcher/game_output.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/text.hpp"

namespace emberwick::launcher {

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    pending_.append(bytes.substr(0, end));
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines.push_back(std::move(pending_));
    pending_.clear();
    bytes.remove_prefix(end + 1);
  }
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = std::move(pending_);
  pending_.clear();
  return last;
}

OutputTail::OutputTail(std::size_t max_lines, std::size_t max_line_bytes)
    : max_lines_(max_lines), max_line_bytes_(max_line_bytes) {}

void OutputTail::add(std::string_view line) {
  if (max_lines_ == 0) return;
  std::string kept(line.substr(0, max_line_bytes_));
  std::lock_guard lock(mutex_);
  if (lines_.size() == max_lines_) lines_.pop_front();
  lines_.push_back(std::move(kept));
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::string_view log_level(GameStream stream, std::string_view line) {
  if (stream == GameStream::Stdout) return "info";
  if (line.find("ERROR") != std::string_view::npos || line.find("FATAL") != std::string_view::npos)
    return "error";
  if (line.find("WARN") != std::string_view::npos) return "warn";
  return "info";
}

namespace {

void send_line(EventSink& events, GameStream stream, const std::string& line) {
  // The console shows text; a line that is not UTF-8 has no faithful text.
  if (!is_utf8(line)) return;
  nlohmann::ordered_json payload;
  payload["level"] = std::string(log_level(stream, line));
  payload["line"] = line;
  try {
    events.emit("game-log", payload);
  } catch (...) {
    // A console that cannot take a line must not stop the reading: the
    // game would block once its pipe fills.
  }
}

}  // namespace

void pump_game_output(const ReadFn& read, GameStream stream, EventSink& events, OutputTail* tail) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::string buffer(kGameOutputBuffer, '\0');
  int failures = 0;
  for (;;) {
    const ssize_t n = read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (++failures >= kReadFailuresBeforeEnd) break;
      continue;
    }
    failures = 0;
    splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines);
    for (const auto& line : lines) {
      if (tail != nullptr) tail->add(line);
      send_line(events, stream, line);
    }
    lines.clear();
  }
  if (auto last = splitter.finish()) {
    if (tail != nullptr) tail->add(*last);
    send_line(events, stream, *last);
  }
}

namespace {

// Everything the two reader threads of one game share. The readers wait at
// the gate until the owner has recorded the game, so that the game's end
// can never be reported before its start.
struct Supervision {
  enum class Gate { Closed, Open, Aborted };

  Supervision(Child c, RunningGame g, GameWatch w) : child(std::move(c)), game(std::move(g)), watch(std::move(w)) {}

  Child child;
  RunningGame game;
  GameWatch watch;
  UniqueFd out;
  UniqueFd err;
  std::thread out_reader;

  std::mutex mutex;
  std::condition_variable changed;
  Gate gate = Gate::Closed;

  void set_gate(Gate value) {
    {
      std::lock_guard lock(mutex);
      gate = value;
    }
    changed.notify_all();
  }
  // True when reading may start.
  bool pass_gate() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return gate != Gate::Closed; });
    return gate == Gate::Open;
  }
};

// The end a process came to, as waitid describes it.
ExitStatus exit_status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, 0};
  return ExitStatus{-1, info.si_status};
}

ReadFn pipe_reader(int fd) {
  return [fd](char* buffer, std::size_t size) { return ::read(fd, buffer, size); };
}

void read_standard_output(const std::shared_ptr<Supervision>& s, EventSink& events) {
  if (!s->pass_gate()) return;
  pump_game_output(pipe_reader(s->out.get()), GameStream::Stdout, events, s->watch.tail.get());
  s->out.reset();
}

void read_standard_error(const std::shared_ptr<Supervision>& s, EventSink& events) {
  if (!s->pass_gate()) return;
  pump_game_output(pipe_reader(s->err.get()), GameStream::Stderr, events, s->watch.tail.get());
  s->err.reset();
  // The owner hears first: a listener that ends the program on
  // "game-stopped" then finds the owner's reaction (the presence going back
  // to idle) already under way.
  if (s->watch.output_closed) s->watch.output_closed();
  try {
    events.emit("game-stopped", nullptr);
  } catch (...) {
    // The end is still handled below even when nobody heard of it.
  }

  // A game may close its standard error and go on running; its owner learns
  // of the real end here, while the ended process still holds its pid.
  siginfo_t info{};
  int waited = 0;
  while ((waited = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(s->child.pidfd()), &info,
                            WEXITED | WNOWAIT)) != 0 &&
         errno == EINTR) {
  }
  // Standard output ends with the game (unless something the game started
  // still holds it). Once it has, this game sends no more events, so its
  // owner may forget it.
  if (s->out_reader.joinable()) s->out_reader.join();
  if (s->watch.exit_status) s->watch.exit_status(s->game, waited == 0 ? exit_status_of(info) : ExitStatus{});
  if (s->watch.exited) s->watch.exited(s->game);
  (void)s->child.wait();
  if (s->watch.finished) s->watch.finished();
}

}  // namespace

Result<void> watch_game(Child child, RunningGame game, std::shared_ptr<EventSink> events, GameWatch watch) {
  auto s = std::make_shared<Supervision>(std::move(child), std::move(game), std::move(watch));
  s->out = s->child.take_stdout();
  s->err = s->child.take_stderr();
  std::thread err_reader;
  try {
    s->out_reader = std::thread([s, events] { read_standard_output(s, *events); });
    err_reader = std::thread([s, events] { read_standard_error(s, *events); });
  } catch (const std::system_error& e) {
    // Nobody could notice the game's end or drain its output, which would
    // block it once a pipe fills: better not to leave it running.
    s->set_gate(Supervision::Gate::Aborted);
    if (s->out_reader.joinable()) s->out_reader.join();
    (void)s->child.signal(SIGKILL);
    (void)s->child.wait();
    return fail(std::string("cannot start the game's output readers: ") + e.what());
  }
  err_reader.detach();
  if (s->watch.started) s->watch.started(s->game);
  s->set_gate(Supervision::Gate::Open);
  return {};
}

}  // namespace emberwick::launcher
