/*
 * Plays the Discord end of a Unix socket for tests: one thread polls and answers clients while the
 * test thread inspects what arrived. start() binds the socket and launches serve(), which cuts
 * each client's byte stream into frames, records them and replies. stop() writes to a pipe in the
 * same poll, so the thread ends by itself and is joined before the shared descriptors close.
 * frames_, accepted_ and open_ are guarded by mutex_, and changed_ wakes the waiting methods.
 */
#include "fake_discord.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

namespace emberwick::testing {

namespace {

// Assembles the value byte by byte, so the host's byte order doesn't matter: 01 02 00 00 gives
// 513. The caller must have checked that four bytes exist from `at`.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// A frame is the opcode and payload length, four little-endian bytes each, then the JSON text.
// send() may take only part of it, so the loop continues from `done`; MSG_NOSIGNAL turns a
// vanished client into an error return instead of a SIGPIPE.
void send_frame(int fd, std::uint32_t opcode, const nlohmann::json& value) {
  const std::string payload = value.dump();
  std::string frame;
  for (std::uint32_t v : {opcode, static_cast<std::uint32_t>(payload.size())})
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  frame += payload;
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; nothing to answer
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

FakeDiscord::FakeDiscord(std::filesystem::path socket_path)
    : FakeDiscord(std::move(socket_path), Options{}) {}

FakeDiscord::FakeDiscord(std::filesystem::path socket_path, Options options)
    : path_(std::move(socket_path)), options_(options) {
  start();
}

FakeDiscord::~FakeDiscord() { stop(); }

void FakeDiscord::start() {
  if (thread_.joinable()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = path_.string();
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("fake Discord cannot listen: ") + std::strerror(errno));
  thread_ = std::thread([this] { serve(); });
}

void FakeDiscord::stop() {
  if (!thread_.joinable()) return;
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
  ::unlink(path_.c_str());
}

void FakeDiscord::serve() {
  // Each client's bytes not yet making a whole frame.
  std::map<int, std::string> clients;
  // Erasing from `clients` does not disturb the pass over the clients below, since that pass walks
  // `fds`, a separate list.
  auto drop = [&](int fd) {
    ::close(fd);
    clients.erase(fd);
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    changed_.notify_all();
  };
  for (;;) {
    // Rebuilt on each turn because clients come and go. Slots 0 and 1 are fixed, so clients start
    // at index 2; one accepted in this turn is first polled in the next.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const auto& [fd, _] : clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        clients[fd];
        std::lock_guard lock(mutex_);
        ++accepted_;
        ++open_;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        drop(fd);
        continue;
      }
      std::string& pending = clients[fd];
      pending.append(buffer, static_cast<std::size_t>(n));
      // One recv() may bring part of a frame or several, so whole frames are taken until too
      // little remains. With a length field of 20, nothing happens before 28 bytes are pending.
      while (pending.size() >= 8 && pending.size() >= 8 + le32(pending, 4)) {
        DiscordFrame frame;
        frame.opcode = le32(pending, 0);
        frame.payload = pending.substr(8, le32(pending, 4));
        // The false argument makes bad JSON yield a discarded value instead of an exception.
        frame.json = nlohmann::json::parse(frame.payload, nullptr, false);
        pending.erase(0, 8 + frame.payload.size());
        // Copied out now because the frame is moved into frames_ before the reply is sent; a
        // client that has its answer can thus rely on the frame being recorded.
        const auto reply_nonce =
            frame.json.is_object() && frame.json.contains("nonce") ? frame.json["nonce"] : nlohmann::json();
        const auto reply_cmd =
            frame.json.is_object() && frame.json.contains("cmd") ? frame.json["cmd"] : nlohmann::json();
        const std::uint32_t opcode = frame.opcode;
        {
          std::lock_guard lock(mutex_);
          frames_.push_back(std::move(frame));
        }
        changed_.notify_all();
        if (opcode == 0 && options_.answer_handshake) {
          if (options_.ready_in_reply == 2)
            send_frame(fd, 1, {{"cmd", "SUBSCRIBE"}, {"data", nlohmann::json::object()}, {"evt", nullptr}, {"nonce", nullptr}});
          send_frame(fd, 1,
                     {{"cmd", "DISPATCH"}, {"data", {{"v", 1}}}, {"evt", "READY"}, {"nonce", nullptr}});
        } else if (opcode == 1) {
          send_frame(fd, 1, {{"cmd", reply_cmd}, {"data", nullptr}, {"evt", nullptr}, {"nonce", reply_nonce}});
        }
      }
    }
  }
  for (const auto& [fd, _] : clients) ::close(fd);
  {
    std::lock_guard lock(mutex_);
    open_ = 0;
  }
  changed_.notify_all();
}

std::vector<DiscordFrame> FakeDiscord::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool FakeDiscord::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

// Without the accepted_ test this would succeed before a client ever connected. That count runs on
// across stop() and start().
bool FakeDiscord::wait_until_disconnected(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return accepted_ > 0 && open_ == 0; });
}

std::size_t FakeDiscord::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

}  // namespace emberwick::testing
