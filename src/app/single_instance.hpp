#pragma once
// One launcher window per user and data directory. The first launcher
// listens on a local socket for as long as its window runs; a launcher
// started later with "--launch" (from a desktop shortcut, say) hands the
// instance over to it and ends, instead of opening a second window on the
// same library.
//
// A request is one line, {"launch": "<instance id>"}, answered "ok" once
// the listener has taken it. Only processes of the listener's own user are
// heard.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/process.hpp"
#include "support/result.hpp"

namespace emberwick {

// The longest request line a listener reads; anything longer is dropped.
inline constexpr std::size_t kLaunchRequestLimit = 4096;

// Where the launchers of `data_dir` meet: a socket in a folder of the user's
// runtime folder (XDG_RUNTIME_DIR, when it is an absolute path) or else of
// the data directory, named after a short hash of the data directory's
// path, so launchers of different data directories never meet.
std::filesystem::path launch_channel_path(const std::filesystem::path& data_dir);

class LaunchListener {
 public:
  // Called on the listener's own thread with each instance id a request
  // names; hand it on to the main thread.
  using OnLaunch = std::function<void(std::string instance_id)>;

  // Starts listening at `socket_path`, making its folder private to the
  // user. A socket left there by a launcher that ended is replaced. Fails
  // when another listener holds the path.
  static Result<std::unique_ptr<LaunchListener>> start(const std::filesystem::path& socket_path, OnLaunch on_launch);

  // Stops listening (see stop()).
  ~LaunchListener();
  LaunchListener(const LaunchListener&) = delete;
  LaunchListener& operator=(const LaunchListener&) = delete;

  // Ends the listener's thread, even in the middle of a request, and
  // removes the socket; no call of `on_launch` starts after this returns.
  // Idempotent.
  void stop();

  const std::filesystem::path& path() const { return path_; }

 private:
  LaunchListener(std::filesystem::path path, UniqueFd lock, UniqueFd socket, UniqueFd wake_read, UniqueFd wake_write,
                 OnLaunch on_launch);
  void listen_loop();
  void serve(UniqueFd client);

  const std::filesystem::path path_;
  // Held (flock) for the listener's whole life: whoever holds it owns the
  // socket's name.
  UniqueFd lock_;
  UniqueFd socket_;
  // A byte written here wakes the thread to end.
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  OnLaunch on_launch_;
  std::thread thread_;
};

// Hands `instance_id` to the launcher listening at `socket_path` and waits
// up to `wait` for its answer. True once it has taken the request; false
// when no launcher listens there; an error when one is there but did not
// take it in time.
Result<bool> hand_to_running_launcher(const std::filesystem::path& socket_path, std::string_view instance_id,
                                      std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace emberwick
