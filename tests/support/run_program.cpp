/*
 * Runs a child with its three standard streams piped and serves them from one poll loop, feeding
 * the input while collecting both outputs. Output and errors are drained together, so a child that
 * fills one pipe is not stuck while the other is being read. The exit code is collected only after
 * all three pipes are closed.
 */
#include "run_program.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/process.hpp"

namespace emberwick::testing {

// Ignoring SIGPIPE applies to the whole process and stays in force after the return.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input) {
  // A child that closes its input early must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto child = spawn_process(options);
  if (!child) throw std::runtime_error("cannot start " + program + ": " + child.error());

  UniqueFd in = child->take_stdin();
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  ProgramRun run;
  std::size_t written = 0;
  // Closing at once lets a child that reads its input see the end of it.
  if (input.empty()) in.reset();

  // A closed stream tests false and drops out of the poll set. There is no timeout: the loop lasts
  // as long as some process holds an output pipe open.
  while (out || err || in) {
    pollfd fds[3];
    int n = 0;
    auto add = [&](const UniqueFd& fd, short events) {
      if (fd) fds[n++] = {fd.get(), events, 0};
    };
    add(in, POLLOUT);
    add(out, POLLIN);
    add(err, POLLIN);
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors also arrive here, and the read or write below then closes the stream.
      if (fds[i].revents == 0) continue;
      // Matched by descriptor, since positions in `fds` shift as streams close.
      if (in && fds[i].fd == in.get()) {
        const ssize_t w = ::write(in.get(), input.data() + written, input.size() - written);
        // A child that stopped reading ends the feeding but is not an error; its output is still
        // collected.
        if (w <= 0) {
          in.reset();
        } else if ((written += static_cast<std::size_t>(w)) == input.size()) {
          in.reset();
        }
        continue;
      }
      UniqueFd& fd = (out && fds[i].fd == out.get()) ? out : err;
      std::string& sink = (&fd == &out) ? run.out : run.err;
      char buffer[4096];
      const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
      if (r <= 0)
        fd.reset();
      else
        sink.append(buffer, static_cast<std::size_t>(r));
    }
  }
  auto status = child->wait();
  if (!status) throw std::runtime_error("wait failed: " + status.error());
  run.exit_code = status->code;
  return run;
}

}  // namespace emberwick::testing
