#include "discord/presence.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace emberwick::discord {

namespace {

constexpr const char* kProductName = "Emberwick Launcher";
constexpr const char* kLogo = "emberwick_logo";
constexpr const char* kGameArt = "minecraft_grass";

nlohmann::json game_assets(const std::string& version) {
  return {{"large_image", kGameArt},
          {"large_text", "Minecraft " + version},
          {"small_image", kLogo},
          {"small_text", kProductName}};
}

std::int64_t seconds_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

nlohmann::json idle_activity() {
  return {{"assets", {{"large_image", kLogo}, {"large_text", kProductName}}},
          {"details", "In the Launcher"},
          {"state", "Browsing instances"}};
}

nlohmann::json launching_activity(const std::string& instance_id, const std::string& version) {
  return {{"assets", game_assets(version)},
          {"details", "Launching " + instance_id},
          {"state", "Minecraft " + version}};
}

nlohmann::json playing_activity(const std::string& instance_id, const std::string& version,
                                const std::string& loader, std::int64_t start) {
  return {{"assets", game_assets(version)},
          {"details", "Playing Minecraft " + version},
          {"state", instance_id + " \u00b7 " + loader},
          {"timestamps", {{"start", start}}}};
}

nlohmann::json request_frame(const RpcCmd& command, std::uint32_t pid, const std::string& nonce) {
  nlohmann::json activity = nullptr;
  if (const auto* set = std::get_if<SetActivity>(&command)) activity = set->activity;
  return {{"args", {{"activity", std::move(activity)}, {"pid", pid}}},
          {"cmd", "SET_ACTIVITY"},
          {"nonce", nonce}};
}

// The queue and the worker's progress, shared by the handles and the worker.
struct DiscordRpc::Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<RpcCmd> queue;
  bool enabled = true;
  // Every handle is gone.
  bool closed = false;
  // Someone waits in finish(): stop retrying the first connection.
  bool finishing = false;
  // The worker has left its first phase and serves the queue.
  bool serving = false;
  // The worker holds a message it has not finished with.
  bool busy = false;
  bool ended = false;

  void push(RpcCmd command, bool is_activity) {
    {
      std::lock_guard lock(mutex);
      if (is_activity && !enabled) return;
      queue.push_back(std::move(command));
    }
    changed.notify_all();
  }

  // Sleeps between connection attempts; true when the attempts should stop.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, delay, [&] { return finishing || closed; });
  }

  void start_serving() {
    {
      std::lock_guard lock(mutex);
      serving = true;
    }
    changed.notify_all();
  }

  // The next message, or none once every handle is gone and the queue is
  // empty. Also marks the previous message as done.
  std::optional<RpcCmd> next() {
    std::unique_lock lock(mutex);
    busy = false;
    changed.notify_all();
    changed.wait(lock, [&] { return !queue.empty() || closed; });
    if (queue.empty()) return std::nullopt;
    RpcCmd command = std::move(queue.front());
    queue.pop_front();
    busy = true;
    return command;
  }

  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
};

// The sending end. Handles share one; when the last handle lets go of it the
// queue is closed.
struct DiscordRpc::Sender {
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  Sender() = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    {
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
    }
    channel->changed.notify_all();
  }
};

namespace {

class Worker {
 public:
  Worker(std::shared_ptr<DiscordRpc::Channel> channel, PresenceOptions options, IpcLocation location)
      : channel_(std::move(channel)), options_(std::move(options)), location_(std::move(location)) {}

  void run() {
    connect_at_start();
    channel_->start_serving();
    while (auto command = channel_->next()) serve(*command);
    socket_.reset();
    channel_->end();
  }

 private:
  void connect_at_start() {
    for (int attempt = 0; attempt < options_.connect_attempts; ++attempt) {
      if (attempt > 0 && channel_->pause(options_.retry_delay)) return;
      auto socket = open_ipc(location_);
      if (!socket) continue;
      socket_ = std::move(*socket);
      if (handshake(socket_, options_.client_id, HandshakeRule::FirstConnection, options_.read_limit))
        return;
    }
  }

  void serve(const RpcCmd& command) {
    if (!socket_) {
      if (auto socket = open_ipc(location_)) {
        socket_ = std::move(*socket);
        handshake(socket_, options_.client_id, HandshakeRule::Reconnection, options_.read_limit);
      }
    }
    if (!socket_) return;  // Discord is not there: the message is dropped.
    const auto frame = request_frame(command, static_cast<std::uint32_t>(::getpid()), nonce());
    if (!write_frame(socket_.get(), kOpFrame, frame)) {
      // The client went away; the next message connects afresh.
      socket_.reset();
      return;
    }
    // The reply (success or an error such as an unknown asset key) changes
    // nothing here; it is read so that replies do not pile up unread.
    (void)read_frame(socket_.get(), {.max_length = kMaxFrameLength,
                                     .deadline = std::chrono::steady_clock::now() + options_.read_limit});
  }

  std::shared_ptr<DiscordRpc::Channel> channel_;
  PresenceOptions options_;
  IpcLocation location_;
  UniqueFd socket_;
};

}  // namespace

DiscordRpc DiscordRpc::start(PresenceOptions options) {
  auto sender = std::make_shared<Sender>();
  // The environment is read here, on the starting thread, so the worker never
  // reads it while another thread might change it.
  IpcLocation location = options.location ? *options.location : IpcLocation::from_environment();
  std::thread([worker = Worker(sender->channel, std::move(options), std::move(location))]() mutable {
    worker.run();
  }).detach();
  return DiscordRpc(std::move(sender));
}

void DiscordRpc::set_idle() const { sender_->channel->push(SetActivity{idle_activity()}, true); }

void DiscordRpc::set_launching(const std::string& instance_id, const std::string& version) const {
  sender_->channel->push(SetActivity{launching_activity(instance_id, version)}, true);
}

void DiscordRpc::set_playing(const std::string& instance_id, const std::string& version,
                             const std::string& loader) const {
  sender_->channel->push(
      SetActivity{playing_activity(instance_id, version, loader, seconds_since_epoch())}, true);
}

void DiscordRpc::clear() const { sender_->channel->push(Clear{}, false); }

void DiscordRpc::set_enabled(bool enabled) const {
  auto& channel = *sender_->channel;
  {
    // The flag and the message change under one lock, so an activity queued
    // by another thread lands either before the clear or not at all.
    std::lock_guard lock(channel.mutex);
    channel.enabled = enabled;
    if (enabled)
      channel.queue.push_back(SetActivity{idle_activity()});
    else
      channel.queue.push_back(Clear{});
  }
  channel.changed.notify_all();
}

bool DiscordRpc::enabled() const {
  std::lock_guard lock(sender_->channel->mutex);
  return sender_->channel->enabled;
}

bool DiscordRpc::finish(std::chrono::milliseconds limit) const {
  auto& channel = *sender_->channel;
  std::unique_lock lock(channel.mutex);
  channel.finishing = true;
  channel.changed.notify_all();
  return channel.changed.wait_for(lock, limit, [&] {
    return channel.ended || (channel.serving && channel.queue.empty() && !channel.busy);
  });
}

std::shared_ptr<DiscordRpc> start_presence(PresenceOptions options) {
  const auto idle_delay = options.idle_delay;
  try {
    auto rpc = std::make_shared<DiscordRpc>(DiscordRpc::start(std::move(options)));
    // The announcement holds its own handle, so the worker outlives it.
    std::thread([handle = *rpc, idle_delay] {
      std::this_thread::sleep_for(idle_delay);
      handle.set_idle();
    }).detach();
    return rpc;
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace emberwick::discord
