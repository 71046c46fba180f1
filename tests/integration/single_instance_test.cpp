// The channel between launchers of one user and data directory: a listener
// and clients in one process, on a real socket in a temporary runtime
// folder.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/single_instance.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ids a listener was handed, in order.
class Received {
 public:
  // The returned function keeps a pointer to this object, so a Received has to outlive every
  // listener that was given its callback.
  LaunchListener::OnLaunch callback() {
    return [this](std::string id) {
      std::lock_guard lock(mutex_);
      ids_.push_back(std::move(id));
      changed_.notify_all();
    };
  }
  // Waits until at least `count` ids have arrived, or five seconds. On a timeout it returns what
  // is there, so the caller's comparison fails and prints the actual ids instead of hanging.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return ids_.size() >= count; });
    return ids_;
  }
  // Does not wait, which suits checks that nothing was delivered.
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ids_;
};

// Gives an empty descriptor when nobody accepts at the path; the caller has to test it before use.
UniqueFd connect_to(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and at most one byte less than the field is copied, so the path
  // always ends in a NUL.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Sends `bytes` as a client that speaks the protocol wrongly would, and
// gives back whatever the listener answered before it closed.
std::string exchange(const fs::path& path, const std::string& bytes) {
  UniqueFd fd = connect_to(path);
  EXPECT_TRUE(fd) << "cannot connect to " << path;
  if (!fd) return "(no connection)";
  (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Nothing more comes: a listener waiting for the rest of a line learns so.
  ::shutdown(fd.get(), SHUT_WR);
  // An empty result means the listener closed without answering. Five seconds of silence adds "(no
  // end)", so a listener that hangs cannot be mistaken for one that dropped the line.
  std::string answer;
  while (true) {
    pollfd in{fd.get(), POLLIN, 0};
    if (::poll(&in, 1, 5000) <= 0) return answer + "(no end)";
    char buffer[64];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // Zero is an orderly close and a negative value an error such as a reset; both count as the
    // end of the answer.
    if (got <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

class LaunchChannel : public ::testing::Test {
 protected:
  // The order of these members matters: they are initialised from top to bottom, and
  // launch_channel_path() reads XDG_RUNTIME_DIR, so the folder and the variable must be in place
  // before `path` is computed.
  testing::TempDir runtime;
  testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  testing::TempDir data;
  const fs::path path = launch_channel_path(data.path());
  Received received;
};

TEST_F(LaunchChannel, IsNamedPerDataDirectoryInAPrivateFolder) {
  EXPECT_EQ(path.parent_path(), runtime.path() / "emberwick-launcher");
  EXPECT_EQ(launch_channel_path(data.path() / ""), path) << "the same folder, however it is written";
  EXPECT_EQ(launch_channel_path(data.path() / "x" / ".."), path);
  EXPECT_NE(launch_channel_path(data.path() / "other"), path);
  {
    // With the variable unset for this block, the channel moves into the data directory itself.
    // The file name stays the same because it depends on the data directory and not on the runtime
    // folder.
    testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(launch_channel_path(data.path()).parent_path(), data.path() / "channel");
    EXPECT_EQ(launch_channel_path(data.path()).filename(), path.filename());
  }

  // A folder others can read is made private again.
  fs::create_directories(path.parent_path());
  fs::permissions(path.parent_path(), fs::perms::all);
  auto listener = LaunchListener::start(path, received.callback());
  ASSERT_TRUE(listener) << listener.error();
  // The mask keeps the read, write and execute bits and ignores special ones such as the sticky
  // bit; what remains must be 0700.
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LaunchChannel, AHandedOverIdArrivesAndIsAnsweredOk) {
  auto listener = LaunchListener::start(path, received.callback());
  ASSERT_TRUE(listener) << listener.error();
  // Quotes and the backslash have to be escaped in the JSON line and undone on the other side, and
  // the two-byte letter must pass through as UTF-8.
  const std::vector<std::string> ids = {"a1b2c3", "with \"quotes\" and \\ and W\xC3\xB6rld", "second"};
  for (const std::string& id : ids) {
    auto handed = hand_to_running_launcher(path, id);
    // The outer result tells whether the attempt worked, the inner bool whether a launcher took
    // the id. No listener is therefore a success holding false, as the end of this test shows.
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_TRUE(*handed);
  }
  EXPECT_EQ(received.wait_for(ids.size()), ids);
  // The space after the colon differs from the compact form used further down, so the listener has
  // to parse the line as JSON rather than compare text.
  EXPECT_EQ(exchange(path, "{\"launch\": \"raw\"}\n"), "ok\n") << "the line as a client of another make sends it";
  EXPECT_EQ(received.wait_for(ids.size() + 1).back(), "raw");

  (*listener)->stop();
  EXPECT_FALSE(fs::exists(path)) << "the socket goes with its listener";
  auto after = hand_to_running_launcher(path, "late");
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(*after) << "nobody listens any more";
}

TEST_F(LaunchChannel, ASocketLeftByALauncherThatEndedIsReplaced) {
  // A socket file that nobody accepts on, as a launcher that was killed
  // leaves it.
  fs::create_directories(path.parent_path());
  {
    // Closing a bound Unix socket does not delete its file. After this block the path still
    // exists, but connecting to it is refused.
    UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(dead.get(), 1), 0);
  }
  ASSERT_TRUE(fs::is_socket(path));
  // Has to run before the new listener starts, because that replaces the dead socket this call is
  // meant to find.
  auto before = hand_to_running_launcher(path, "x");
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before) << "a dead socket is nobody listening";

  auto listener = LaunchListener::start(path, received.callback());
  ASSERT_TRUE(listener) << listener.error();
  auto handed = hand_to_running_launcher(path, "x");
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(*handed);
  EXPECT_EQ(received.wait_for(1), std::vector<std::string>{"x"});
}

TEST_F(LaunchChannel, ASecondListenerIsRefusedWhileTheFirstRuns) {
  auto first = LaunchListener::start(path, received.callback());
  ASSERT_TRUE(first) << first.error();
  // A collector of its own shows which listener got an id: the refused one must leave it empty,
  // and the third one later fills it.
  Received other;
  auto second = LaunchListener::start(path, other.callback());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Cannot listen for launch requests: another Emberwick Launcher already listens at \"" +
                                path.native() + "\"");

  auto handed = hand_to_running_launcher(path, "still-first");
  ASSERT_TRUE(handed && *handed);
  EXPECT_EQ(received.wait_for(1), std::vector<std::string>{"still-first"});
  EXPECT_TRUE(other.now().empty());

  // Destroys the first listener, which must free the path without an explicit stop(); otherwise
  // the third start would be refused like the second.
  first->reset();
  auto third = LaunchListener::start(path, other.callback());
  ASSERT_TRUE(third) << third.error();
  // value_or(false) treats an error and "nobody listening" alike, as either means the id was not
  // delivered.
  ASSERT_TRUE(hand_to_running_launcher(path, "to-third").value_or(false));
  EXPECT_EQ(other.wait_for(1), std::vector<std::string>{"to-third"});
}

TEST_F(LaunchChannel, DropsEveryLineThatIsNoRequestAndGoesOnListening) {
  auto listener = LaunchListener::start(path, received.callback());
  ASSERT_TRUE(listener) << listener.error();
  // {"launch":"…"} with an id that makes the line exactly `size` bytes long.
  auto line_of = [](std::size_t size) {
    // Head and tail take 11 + 2 = 13 bytes and the line end is not counted. A size below 13 would
    // wrap around in the unsigned subtraction.
    const std::string head = "{\"launch\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'i') + tail + "\n";
  };
  // Besides lines that are too long, these are broken JSON, the wrong shape, key or type, an empty
  // id, invalid UTF-8, a good request without its line end, and a blank line.
  const std::vector<std::string> dropped = {
      line_of(kLaunchRequestLimit + 1),
      line_of(3 * kLaunchRequestLimit),
      "not json\n",
      "[\"launch\", \"x\"]\n",
      "{\"start\": \"x\"}\n",
      "{\"launch\": 7}\n",
      "{\"launch\": \"\"}\n",
      "{\"launch\": \"bad \xFF utf-8\"}\n",
      "{\"launch\": \"no line end\"}",
      "\n",
  };
  // All lines go to the same listener, so each new connection also proves that the line before did
  // not bring it down.
  for (const std::string& bytes : dropped)
    EXPECT_EQ(exchange(path, bytes), "") << ::testing::PrintToString(bytes.substr(0, 40));
  EXPECT_TRUE(received.now().empty());

  // The longest line taken is exactly the limit.
  const std::string longest = line_of(kLaunchRequestLimit);
  EXPECT_EQ(exchange(path, longest), "ok\n");
  // The id fills what the 13 bytes of JSON around it leave of the limit.
  EXPECT_EQ(received.wait_for(1), std::vector<std::string>{std::string(kLaunchRequestLimit - 13, 'i')});
}

TEST_F(LaunchChannel, StopsAtOnceEvenWhileAClientSaysNothing) {
  auto listener = LaunchListener::start(path, received.callback());
  ASSERT_TRUE(listener) << listener.error();
  // Stays open until the test ends, so the listener sees neither data nor a close from this
  // client, and stop() has to interrupt the wait by itself.
  UniqueFd silent = connect_to(path);
  ASSERT_TRUE(silent);
  std::this_thread::sleep_for(50ms);  // the listener is now reading from it

  const auto started = std::chrono::steady_clock::now();
  (*listener)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace emberwick
