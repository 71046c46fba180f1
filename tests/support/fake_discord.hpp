#pragma once
// A stand-in for the Discord desktop client: listens on a real Unix socket,
// answers the handshake with READY, answers every request, and records every
// frame it receives. It can be stopped and started again at the same path to
// play a client that quits and comes back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace emberwick::testing {

struct DiscordFrame {
  std::uint32_t opcode = 0;
  // The payload exactly as it arrived.
  std::string payload;
  // The payload parsed; discarded (is_discarded()) when it was not JSON.
  nlohmann::json json;
};

class FakeDiscord {
 public:
  struct Options {
    // Which reply to a handshake carries READY: 1 (the first) or 2 (after
    // one reply that neither is READY nor a DISPATCH).
    int ready_in_reply = 1;
    // False: the handshake is recorded but never answered.
    bool answer_handshake = true;
  };

  // Starts listening at `socket_path`.
  explicit FakeDiscord(std::filesystem::path socket_path);
  FakeDiscord(std::filesystem::path socket_path, Options options);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // Listens again (after stop()); throws when the socket cannot be made.
  void start();
  // Closes every connection and the listening socket and removes the socket
  // file. Frames recorded so far are kept.
  void stop();

  const std::filesystem::path& path() const { return path_; }
  std::vector<DiscordFrame> frames() const;
  // Waits until at least `count` frames have arrived; false on time-out.
  bool wait_for_frames(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until a client has connected and every client has disconnected.
  bool wait_until_disconnected(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::size_t connections_accepted() const;

 private:
  void serve();

  std::filesystem::path path_;
  Options options_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<DiscordFrame> frames_;
  std::size_t accepted_ = 0;
  std::size_t open_ = 0;
};

}  // namespace emberwick::testing
