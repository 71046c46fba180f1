/*
 * Starts programs, follows them through pidfds and collects how they ended. spawn_process gathers
 * descriptor actions and attributes, spawns, then opens the pidfd that the returned Child uses for
 * signalling and waiting. A successful wait closes that pidfd and marks the child reaped, so later
 * waits and signals fail. run_and_capture builds on these: it spawns with piped output, drains
 * both pipes, and only then waits.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <array>
#include <cerrno>
#include <deque>
#include <thread>

#include "support/files.hpp"

extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace emberwick {

// A negative number means nothing is held, so reset() with its default simply closes and empties.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Releases posix_spawn's attribute records on every path out of spawn_process.
struct SpawnRecords {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // Both records are initialised here, before anything can fail, so the destructor can destroy
  // them whichever step returns early.
  SpawnRecords() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnRecords() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Arranges descriptor `target` of the child per `mode`; `parent_end` receives
// the launcher's end of a pipe. `child_end` keeps the child's end open until
// the spawn is done.
Result<void> arrange(SpawnRecords& records, int target, Stdio mode, UniqueFd& parent_end,
                     UniqueFd& child_end) {
  switch (mode) {
    case Stdio::Inherit:
      return {};
    case Stdio::Null:
      // The posix_spawn family returns the error number itself, whereas pipe2 below reports
      // through errno.
      if (int err = posix_spawn_file_actions_addopen(&records.actions, target, "/dev/null",
                                                     target == 0 ? O_RDONLY : O_WRONLY, 0))
        return fail(describe_errno(err));
      return {};
    case Stdio::Pipe: {
      int fds[2];
      // Close-on-exec keeps the child from inheriting the pipe's original descriptors. If it held
      // a copy of the writing end of its own input, it would never see end of file there.
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail(describe_errno(errno));
      // The child reads its standard input from the pipe and writes its output into it.
      const bool child_reads = target == 0;
      parent_end.reset(child_reads ? fds[1] : fds[0]);
      child_end.reset(child_reads ? fds[0] : fds[1]);
      // dup2 onto the standard descriptor clears close-on-exec for it alone.
      if (int err = posix_spawn_file_actions_adddup2(&records.actions, child_end.get(), target))
        return fail(describe_errno(err));
      return {};
    }
  }
  return {};
}

}  // namespace

Result<Child> spawn_process(const SpawnOptions& options) {
  SpawnRecords records;
  // The ends in `child` close when this function returns. Were this process to keep a writing end
  // of an output pipe, its reader would never reach end of file.
  UniqueFd parent[3], child[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int fd = 0; fd < 3; ++fd)
    if (auto ok = arrange(records, fd, modes[fd], parent[fd], child[fd]); !ok) return fail(ok.error());

  if (options.working_directory) {
    // Recorded as an action for the child, so this process's own directory does not change.
    if (int err = posix_spawn_file_actions_addchdir_np(&records.actions,
                                                      options.working_directory->c_str()))
      return fail(describe_errno(err));
  }
  // A group of its own keeps a terminal's signals meant for the launcher away
  // from the child, and lets the child's group be signalled as one.
  posix_spawnattr_setpgroup(&records.attributes, 0);
  // The child starts with default signal handling and nothing blocked,
  // whatever this process has set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&records.attributes, &none);
  posix_spawnattr_setsigdefault(&records.attributes, &all);
  // The group, mask and default signals set above take effect only because their flags are named
  // here.
  posix_spawnattr_setflags(&records.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The pointers borrow from `options`, which outlives the call. Program "ls" with argument "-l"
  // gives "ls", "-l" and the closing null that marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int err = ::posix_spawnp(&pid, options.program.c_str(), &records.actions,
                               &records.attributes, argv.data(), environ))
    return fail(describe_errno(err));

  // The child cannot be reaped before we reap it ourselves, so its pid still
  // names it here.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  // Without a pidfd no Child can be built, so the new process is killed and reaped rather than
  // left behind. errno is saved first because the cleanup calls may overwrite it.
  if (!pidfd) {
    const int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(describe_errno(err));
  }
  return Child(pid, std::move(pidfd), std::move(parent[0]), std::move(parent[1]),
               std::move(parent[2]));
}

Result<void> Child::signal(int sig) const {
  // The pidfd is emptied by reaping, so this answers "no such process" without asking the kernel.
  if (!pidfd_) return fail(describe_errno(ESRCH));
  if (::pidfd_send_signal(pidfd_.get(), sig, nullptr, 0) != 0) return fail(describe_errno(errno));
  return {};
}

namespace {

// si_status holds the exit code after a normal exit and the signal number otherwise: exit(3) gives
// code 3 and signal 0, SIGKILL gives code -1 and signal 9.
ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {.code = info.si_status, .signal = 0};
  return {.code = -1, .signal = info.si_status};
}

}  // namespace

// Blocks until the child ends. A child with piped output can stall on a full pipe, so drain its
// pipes before calling this.
Result<ExitStatus> Child::wait() {
  if (reaped_) return fail(describe_errno(ECHILD));
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                  WEXITED) != 0) {
    // A signal handled by this process merely interrupts the wait, which is then taken up again.
    // Any other error leaves the child marked as not reaped.
    if (errno != EINTR) return fail(describe_errno(errno));
  }
  reaped_ = true;
  pidfd_.reset();
  return status_of(info);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_) return fail(describe_errno(ECHILD));
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
               WEXITED | WNOHANG) != 0)
    return fail(describe_errno(errno));
  // With WNOHANG, waitid also succeeds when the child is still running, and a zero si_pid tells
  // that case apart. The empty optional means "not yet", not failure.
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  reaped_ = true;
  pidfd_.reset();
  return std::optional<ExitStatus>{status_of(info)};
}

void reap_in_background(Child child) {
  // The thread owns the Child, so the pidfd and any pipe ends not taken stay open until the wait
  // returns.
  std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
}

Result<std::filesystem::path> running_executable() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call, given no room, only stores the needed size, terminating null included.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail("the program's path is too long");
  std::error_code error;
  // c_str() stops at the terminating null, which the string would otherwise carry into the path.
  auto path = std::filesystem::canonical(buffer.c_str(), error);
  if (error) return fail(error.message());
  return path;
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
#endif
}

namespace {

// Keeps the last lines of a stream, cut at line feeds.
class LastLines {
 public:
  explicit LastLines(std::size_t keep) : keep_(keep) {}
  // `pending` holds the unfinished line of one stream between calls, while the kept lines are
  // shared. Feeding "ab\ncd" pushes "ab" and leaves "cd"; feeding "e\n" next pushes "cde".
  void feed(std::string& pending, std::string_view bytes) {
    pending.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      push(std::move(line));
    }
    pending.erase(0, start);
  }
  void push(std::string line) {
    // With nothing to keep, the size test below would match at once and pop from an empty deque.
    if (keep_ == 0) return;
    if (lines_.size() == keep_) lines_.pop_front();
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() { return {lines_.begin(), lines_.end()}; }

 private:
  std::size_t keep_;
  std::deque<std::string> lines_;
};

}  // namespace

Result<CapturedRun> run_and_capture(SpawnOptions options, std::size_t keep_lines) {
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto child = spawn_process(options);
  if (!child) return fail(child.error());
  std::array<UniqueFd, 2> pipes{child->take_stdout(), child->take_stderr()};
  std::array<std::string, 2> pending;
  LastLines last(keep_lines);
  char buffer[8192];
  // Both pipes are watched together, because reading one to its end first could leave the child
  // stuck writing to the other. The loop ends at end of file on both, not at the child's exit.
  while (pipes[0] || pipes[1]) {
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    std::array<std::size_t, 2> which{};
    for (std::size_t i = 0; i < pipes.size(); ++i)
      if (pipes[i]) {
        watched[count] = pollfd{pipes[i].get(), POLLIN, 0};
        // Closed pipes are left out of the poll list, so slots and pipes can differ: once standard
        // output closes, slot 0 is pipe 1.
        which[count++] = i;
      }
    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      // A hang-up or error is reported here too, though only POLLIN was asked for, and the read
      // then finds the end or the error.
      if (watched[k].revents == 0) continue;
      const std::size_t i = which[k];
      const ssize_t got = ::read(pipes[i].get(), buffer, sizeof buffer);
      if (got > 0) {
        last.feed(pending[i], std::string_view(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        // Output that stops without a line feed still counts as a last line.
        if (!pending[i].empty()) last.push(std::move(pending[i]));
        pending[i].clear();
        pipes[i].reset();
      }
    }
  }
  auto status = child->wait();
  if (!status) return fail(status.error());
  return CapturedRun{*status, last.take()};
}

}  // namespace emberwick
