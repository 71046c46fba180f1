#pragma once
// The launcher's Discord rich presence. Any thread changes it through a
// DiscordRpc handle, which only ever puts a message on an unbounded queue;
// one worker thread owns the socket, connects, and turns each message into a
// SET_ACTIVITY request. When Discord is not running the messages are dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "discord/ipc.hpp"

namespace emberwick::discord {

struct SetActivity {
  nlohmann::json activity;
};
struct Clear {};

// One queue message.
using RpcCmd = std::variant<SetActivity, Clear>;

nlohmann::json idle_activity();
nlohmann::json launching_activity(const std::string& instance_id, const std::string& version);
// `start` is in whole seconds since the Unix epoch.
nlohmann::json playing_activity(const std::string& instance_id, const std::string& version,
                                const std::string& loader, std::int64_t start);

// The SET_ACTIVITY request for `command` (activity null for Clear).
nlohmann::json request_frame(const RpcCmd& command, std::uint32_t pid, const std::string& nonce);

struct PresenceOptions {
  // The Discord application the handshake names.
  std::string client_id;
  // Connection attempts at start, `retry_delay` apart.
  int connect_attempts = 10;
  std::chrono::milliseconds retry_delay{3000};
  // How long after start the idle presence is announced.
  std::chrono::milliseconds idle_delay{4000};
  // How long the worker waits for the handshake replies, and for the reply to
  // each request, before it goes on without them; a client that accepted the
  // connection but never answers must not hold up every later message.
  std::chrono::milliseconds read_limit{5000};
  // Where the client's socket is looked for. Empty: taken from the
  // environment when the worker starts.
  std::optional<IpcLocation> location;
};

class DiscordRpc {
 public:
  // Creates the queue and starts the worker with its receiving end. Throws
  // std::system_error when the thread cannot be started.
  static DiscordRpc start(PresenceOptions options);

  // Copies share the queue; the worker ends once the last copy is gone and
  // the messages already queued have been handled.
  DiscordRpc(const DiscordRpc&) = default;
  DiscordRpc& operator=(const DiscordRpc&) = default;
  DiscordRpc(DiscordRpc&&) = default;
  DiscordRpc& operator=(DiscordRpc&&) = default;
  ~DiscordRpc() = default;

  // Each of these only queues a message and never blocks. While presence is
  // switched off the activities are dropped here, so nothing the user
  // switched off is ever shown.
  void set_idle() const;
  void set_launching(const std::string& instance_id, const std::string& version) const;
  void set_playing(const std::string& instance_id, const std::string& version,
                   const std::string& loader) const;
  void clear() const;

  // The user's choice: on shows the idle presence, off clears it and keeps
  // later activities from being shown until it is switched on again.
  void set_enabled(bool enabled) const;
  bool enabled() const;

  // Stops waiting for Discord to appear and waits up to `limit` until every
  // message queued so far has been sent or dropped. For programs about to
  // exit; true when everything was handled in time.
  bool finish(std::chrono::milliseconds limit) const;

  struct Channel;

 private:
  struct Sender;
  explicit DiscordRpc(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}
  std::shared_ptr<Sender> sender_;
};

// The presence start step: starts the worker and a detached thread that
// announces the idle presence after `options.idle_delay`. When a thread
// cannot be started the process ends with "failed to spawn thread".
std::shared_ptr<DiscordRpc> start_presence(PresenceOptions options);

}  // namespace emberwick::discord
