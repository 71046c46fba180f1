#include "app/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a connected client may take to send its line. The listener
// serves one client at a time, so a silent one must not hold it up longer.
constexpr auto kRequestTime = std::chrono::seconds(2);
constexpr std::string_view kAnswer = "ok\n";

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    return fail("the socket path " + emberwick::quoted(path_text(path)) + " is too long");
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// The socket's folder, made private to the user: a process of another user
// that could reach the socket could start the user's games.
Result<void> prepare_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot make " + emberwick::quoted(path_text(folder)) + ": " + describe_errno(errno));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0)
    return fail("cannot read " + emberwick::quoted(path_text(folder)) + ": " + describe_errno(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail(emberwick::quoted(path_text(folder)) + " is not a folder of the user's own");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail("cannot make " + emberwick::quoted(path_text(folder)) + " private: " + describe_errno(errno));
  return {};
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

fs::path launch_channel_path(const fs::path& data_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(data_dir, ec).lexically_normal();
  if (ec) dir = data_dir.lexically_normal();
  if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
  const std::string name = "launch-" + sha1_hex(dir.native()).substr(0, 16) + ".sock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    return fs::path(runtime) / "emberwick-launcher" / name;
  return dir / "channel" / name;
}

LaunchListener::LaunchListener(fs::path path, UniqueFd lock, UniqueFd socket, UniqueFd wake_read,
                               UniqueFd wake_write, OnLaunch on_launch)
    : path_(std::move(path)), lock_(std::move(lock)), socket_(std::move(socket)), wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)), on_launch_(std::move(on_launch)) {}

Result<std::unique_ptr<LaunchListener>> LaunchListener::start(const fs::path& socket_path, OnLaunch on_launch) {
  const std::string prefix = "Cannot listen for launch requests: ";
  auto address = socket_address(socket_path);
  if (!address) return fail(prefix + address.error());
  if (auto ready = prepare_folder(socket_path.parent_path()); !ready) return fail(prefix + ready.error());

  // Whoever holds the lock beside the socket owns its name. The system
  // lets go of the lock when its holder ends, however it ends, so a lock
  // that can be taken means any socket still there is a dead one. Every
  // descriptor is closed on exec: a game started from here must neither
  // keep the lock nor the socket after the launcher is gone.
  fs::path lock_path = socket_path;
  lock_path += ".lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock)
    return fail(prefix + "cannot open " + emberwick::quoted(path_text(lock_path)) + ": " + describe_errno(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return fail(prefix + "another Emberwick Launcher already listens at " +
                  emberwick::quoted(path_text(socket_path)));
    return fail(prefix + describe_errno(errno));
  }
  ::unlink(socket_path.c_str());

  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(prefix + describe_errno(errno));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return fail(prefix + describe_errno(errno));
  // From here on a failure takes the new socket's name away again.
  auto give_up = [&](const std::string& reason) {
    ::unlink(socket_path.c_str());
    return fail(prefix + reason);
  };
  int wake[2];
  if (::listen(socket.get(), 8) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) return give_up(describe_errno(errno));
  std::unique_ptr<LaunchListener> listener(new LaunchListener(socket_path, std::move(lock), std::move(socket),
                                                              UniqueFd(wake[0]), UniqueFd(wake[1]),
                                                              std::move(on_launch)));
  try {
    listener->thread_ = std::thread([raw = listener.get()] {
      // Nothing may leave the thread: an escaping exception ends the program.
      try {
        raw->listen_loop();
      } catch (...) {
      }
    });
  } catch (const std::system_error& e) {
    return give_up(e.what());
  }
  return listener;
}

LaunchListener::~LaunchListener() { stop(); }

void LaunchListener::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  // Removed while the lock is still held, so it cannot be a newer
  // listener's socket.
  ::unlink(path_.c_str());
  socket_.reset();
  lock_.reset();
}

void LaunchListener::listen_loop() {
  while (true) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) {
      // Out of descriptors, say: the waiting connection stays and would
      // wake the loop again at once, so give the system a moment.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        pollfd wake{wake_read_.get(), POLLIN, 0};
        if (::poll(&wake, 1, 100) > 0) return;
      }
      continue;
    }
    serve(std::move(client));
  }
}

void LaunchListener::serve(UniqueFd client) {
  // Closing the connection unanswered is all another user learns.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;

  // At most one byte more than the limit is kept: enough to know that a
  // line is too long without holding all of it.
  std::string line;
  const auto deadline = Clock::now() + kRequestTime;
  std::size_t end;
  while ((end = line.find('\n')) == std::string::npos) {
    if (line.size() > kLaunchRequestLimit) return;
    pollfd fds[2] = {{client.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    // The wake byte stays in the pipe, so the loop ends as well.
    if (fds[1].revents != 0) return;
    char buffer[1024];
    const std::size_t room = kLaunchRequestLimit + 1 - line.size();
    const ssize_t got = ::read(client.get(), buffer, std::min(sizeof buffer, room));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  if (end > kLaunchRequestLimit) return;
  line.resize(end);

  const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object()) return;
  const auto id = request.find("launch");
  if (id == request.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return;
  on_launch_(id->get<std::string>());
  // The client only waits for this; a client already gone changes nothing.
  (void)::send(client.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
}

Result<bool> hand_to_running_launcher(const fs::path& socket_path, std::string_view instance_id,
                                      std::chrono::milliseconds wait) {
  const std::string prefix = "The running launcher did not take the launch: ";
  auto address = socket_address(socket_path);
  if (!address) return fail(prefix + address.error());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return fail(prefix + describe_errno(errno));
  // A Unix socket connects at once or not at all; a refused connection or
  // a missing socket means that no launcher listens.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return false;
    if (errno == EAGAIN) return fail(prefix + "it is busy");
    return fail(prefix + describe_errno(errno));
  }

  const auto deadline = Clock::now() + wait;
  const nlohmann::json request = {{"launch", std::string(instance_id)}};
  const std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::string_view unsent = line;
  while (!unsent.empty()) {
    pollfd out{socket.get(), POLLOUT, 0};
    const int ready = ::poll(&out, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(prefix + describe_errno(errno));
    if (ready == 0) return fail(prefix + "it did not answer in time");
    const ssize_t sent = ::send(socket.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) return fail(prefix + describe_errno(errno));
    unsent.remove_prefix(static_cast<std::size_t>(sent));
  }

  std::string answer;
  while (answer.find('\n') == std::string::npos && answer.size() < kAnswer.size()) {
    pollfd in{socket.get(), POLLIN, 0};
    const int ready = ::poll(&in, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(prefix + describe_errno(errno));
    if (ready == 0) return fail(prefix + "it did not answer in time");
    char buffer[16];
    const ssize_t got = ::read(socket.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return fail(prefix + describe_errno(errno));
    if (got == 0) return fail(prefix + "it closed the connection");
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  if (answer != kAnswer) return fail(prefix + "it answered " + emberwick::quoted(answer));
  return true;
}

}  // namespace emberwick
