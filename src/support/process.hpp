#pragma once
// Starting programs. Every child is started with posix_spawn in a process
// group of its own and is held through a pidfd, so that signalling and reaping
// it can never reach an unrelated process that reused its pid. Nothing in the
// launcher ignores SIGCHLD or waits for "any child": each child's exit belongs
// to whoever started it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace emberwick {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class Stdio { Inherit, Pipe, Null };

struct SpawnOptions {
  // A name without "/" is looked up on PATH.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_directory;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
};

struct ExitStatus {
  // The exit code, or -1 when the child ended by a signal.
  int code = -1;
  // The signal that ended the child, or 0.
  int signal = 0;
};

class Child {
 public:
  Child(pid_t pid, UniqueFd pidfd, UniqueFd stdin_pipe, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
      : pid_(pid), pidfd_(std::move(pidfd)), stdin_(std::move(stdin_pipe)),
        stdout_(std::move(stdout_pipe)), stderr_(std::move(stderr_pipe)) {}
  Child(Child&&) = default;
  Child& operator=(Child&&) = default;

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }

  // The parent's ends of the pipes asked for; empty for other modes. Taking
  // one hands it over to the caller.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Sends `sig` to this child only; fails once the child has been reaped.
  Result<void> signal(int sig) const;
  // Waits for the child to end and reaps it.
  Result<ExitStatus> wait();
  // Reaps the child if it has ended, without waiting.
  Result<std::optional<ExitStatus>> try_wait();

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
  bool reaped_ = false;
};

// Starts a program in its own process group. The error is the system's
// description of why it could not be started.
Result<Child> spawn_process(const SpawnOptions& options);

// How a program that was waited for ended, and the last lines it wrote.
struct CapturedRun {
  ExitStatus status;
  // Standard output and standard error together, in the order they were
  // read, at most the number asked for.
  std::vector<std::string> last_lines;
};

// Runs a program to its end with its standard output and error read as it
// goes (the modes in `options` are replaced), keeping the last
// `keep_lines` lines of both. The error says why it could not be started
// or waited for.
Result<CapturedRun> run_and_capture(SpawnOptions options, std::size_t keep_lines);

// Hands the child to a background thread that reaps it when it ends, for
// programs whose outcome nobody waits for (such as the folder opener).
void reap_in_background(Child child);

// The file the running program was started from, as an absolute path. Read
// it at start-up: once that file is replaced, the system names the deleted
// one.
Result<std::filesystem::path> running_executable();

}  // namespace emberwick
