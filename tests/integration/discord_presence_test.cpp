// Discord presence against a fake Discord client on a real Unix socket:
// finding the socket, the worker's connection phases, what each message puts
// on the wire, and emberwick-invoke driving it as the page would.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/registry.hpp"
#include "commands/shared.hpp"
#include "core/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/main_loop.hpp"
#include "discord/ipc.hpp"
#include "discord/presence.hpp"
#include "fake_discord.hpp"
#include "run_program.hpp"
#include "support/endpoints.hpp"
#include "temp_home.hpp"

namespace emberwick::discord {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeDiscord;
using testing::TempDir;
using namespace std::chrono_literals;

// Runs the presence code against a fake client that listens on a socket in a temporary folder and
// records the frames it gets. The DiscordIpc tests cover the search: the folders in order, then
// the discovery command, and only sockets of the same user. The DiscordPresence tests use a
// DiscordRpc handle, whose calls queue messages for a worker that connects, sends a handshake with
// opcode 0 and then requests with opcode 1. Tests call finish or wait for frames before comparing,
// because sending happens in the background. The last two go through the set_discord_rpc command,
// in this process and as a separate program.
constexpr const char* kClientId = "1234567890123456789";
// The owner given to a socket that must count as foreign. That test runs as root, so any user
// other than 0 would do.
constexpr uid_t kNobody = 65534;

// The worker reads no environment here: every test names its folder.
PresenceOptions options_for(const fs::path& folder, int attempts = 1) {
  PresenceOptions options;
  options.client_id = kClientId;
  // One attempt by default keeps a test without a client short; tests about waiting for a client
  // pass a higher number.
  options.connect_attempts = attempts;
  options.retry_delay = 20ms;
  options.idle_delay = 20ms;
  options.read_limit = 2s;
  // One folder and no discovery command, so the worker can reach only the test's own fake and not
  // a real client on the machine.
  options.location = IpcLocation{{folder.string()}, ""};
  return options;
}

fs::path socket_in(const fs::path& folder) { return folder / "discord-ipc-0"; }

// What a SET_ACTIVITY frame from this process carries for `activity_bytes`,
// with the nonce the frame itself holds.
std::string request_bytes(const std::string& activity_bytes, const testing::DiscordFrame& frame) {
  // The keys stand in alphabetical order because the JSON library sorts them. The pid is this
  // process, where the worker runs. The nonce cannot be known beforehand, so it is copied from the
  // frame; this comparison therefore proves nothing about its value.
  return R"({"args":{"activity":)" + activity_bytes + R"(,"pid":)" + std::to_string(::getpid()) +
         R"(},"cmd":"SET_ACTIVITY","nonce":)" + frame.json.at("nonce").dump() + "}";
}

std::vector<std::uint32_t> opcodes(const std::vector<testing::DiscordFrame>& frames) {
  std::vector<std::uint32_t> out;
  for (const auto& f : frames) out.push_back(f.opcode);
  return out;
}

// The activity of each SET_ACTIVITY frame (null for a clear), in order.
std::vector<json> activities(const std::vector<testing::DiscordFrame>& frames) {
  // Handshakes are skipped by their opcode. Access with at throws when a key is absent, so a
  // malformed request fails the test instead of passing as null.
  std::vector<json> out;
  for (const auto& f : frames)
    if (f.opcode == 1) out.push_back(f.json.at("args").at("activity"));
  return out;
}

// True when `socket` is connected to the fake listening at `fake`.
bool connected_to(const std::optional<UniqueFd>& socket, const FakeDiscord& fake, std::size_t before) {
  // Connecting can succeed before the fake has accepted, so the count is polled for up to 200
  // times 5 ms, about a second. Asking for exactly one more than before also catches a second,
  // unwanted connection.
  if (!socket) return false;
  for (int i = 0; i < 200 && fake.connections_accepted() == before; ++i) std::this_thread::sleep_for(5ms);
  return fake.connections_accepted() == before + 1;
}

TEST(DiscordIpc, CandidateFoldersComeFromTheEnvironmentAndThePlatformInOrder) {
  struct Case {
    const PlatformProfile* platform;
    const char* xdg;
    const char* tmpdir;
    std::vector<std::string> folders;
  };
  // A null pointer stands for an unset variable. On Linux the runtime folder brings two subfolders
  // for sandboxed clients with it, on macOS it does not. The temporary folder keeps its trailing
  // slash as given, and /tmp comes last in each list.
  const std::vector<Case> cases{
      {&linux_profile(), "/run/user/1000", "/var/tmp/me/",
       {"/run/user/1000", "/run/user/1000/app/com.discordapp.Discord", "/run/user/1000/snap.discord", "/var/tmp/me/",
        "/tmp"}},
      {&linux_profile(), nullptr, "/var/tmp/me", {"/var/tmp/me", "/tmp"}},
      {&macos_profile(), "/run/user/1000", "/var/tmp/me/", {"/run/user/1000", "/var/tmp/me/", "/tmp"}},
      {&macos_profile(), nullptr, nullptr, {"/tmp"}},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
    testing::ScopedEnv tmp("TMPDIR", c.tmpdir);
    const auto location = IpcLocation::from_environment(*c.platform);
    EXPECT_EQ(location.directories, c.folders);
    // Only macOS needs a search; on Linux nothing is ever run.
    EXPECT_EQ(location.discovery_command, c.platform == &linux_profile()
                                              ? ""
                                              : "find /var/folders -maxdepth 5 -name discord-ipc-0 2>/dev/null | head -1");
  }
}

TEST(DiscordIpc, ASandboxedClientsSocketIsFoundUnderItsOwnNumber) {
  TempDir runtime;
  fs::create_directories(runtime.path() / "snap.discord");
  // The socket has number 3 and there is none with a lower number, so the search must try further
  // numbers inside a folder and not just the first.
  FakeDiscord snap(runtime.path() / "snap.discord" / "discord-ipc-3");
  testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  // Unset, so that a temporary folder from the surrounding environment does not join the search.
  testing::ScopedEnv tmp("TMPDIR", nullptr);
  const auto location = IpcLocation::from_environment(linux_profile());
  EXPECT_EQ(find_ipc_socket(location), (runtime.path() / "snap.discord" / "discord-ipc-3").string());
  EXPECT_TRUE(connected_to(open_ipc(location), snap, 0));
}

TEST(DiscordIpc, TheFirstFolderHoldingASocketWinsAndAFolderTextIsUsedAsItStands) {
  TempDir empty, first, second;
  FakeDiscord in_first(socket_in(first.path()));
  FakeDiscord in_second(socket_in(second.path()));
  // The discovery command below would create this file, so its absence at the end proves that the
  // command was not run.
  const std::string marker = (empty.path() / "discovery-ran").string();
  const IpcLocation location{{empty.path().string(), first.path().string() + "/", second.path().string()},
                             "touch " + marker};
  // The folder text and the socket name are joined with a slash as plain text. The folder already
  // ends in one, so two slashes are expected; tidying the path would break this comparison.
  EXPECT_EQ(find_ipc_socket(location), first.path().string() + "//discord-ipc-0");
  EXPECT_TRUE(connected_to(open_ipc(location), in_first, 0));
  EXPECT_EQ(in_second.connections_accepted(), 0u);
  EXPECT_FALSE(fs::exists(marker)) << "the discovery command ran although a folder held the socket";
}

TEST(DiscordIpc, WithoutASocketInAnyFolderTheDiscoveryCommandNamesIt) {
  TempDir empty, elsewhere;
  FakeDiscord fake(socket_in(elsewhere.path()));
  struct Case {
    std::string command;
    std::optional<std::string> found;
  };
  // The command's output is trimmed at both ends. Output of blanks alone counts as no socket, just
  // like no output, while the last case yields the bare path despite the spaces before it and the
  // newlines after it.
  const std::vector<Case> cases{
      {"true", std::nullopt},
      {"printf '  \\n\\t'", std::nullopt},
      {"exit 3", std::nullopt},
      {"printf '  %s\\n\\n' " + socket_in(elsewhere.path()).string(), socket_in(elsewhere.path()).string()},
  };
  for (const auto& c : cases) {
    const IpcLocation location{{empty.path().string()}, c.command};
    EXPECT_EQ(find_ipc_socket(location), c.found) << c.command;
  }
  const IpcLocation location{{empty.path().string()}, "echo " + socket_in(elsewhere.path()).string()};
  EXPECT_TRUE(connected_to(open_ipc(location), fake, 0));
}

TEST(DiscordIpc, OpenIpcReadsXdgRuntimeDir) {
  TempDir runtime, tmp;
  FakeDiscord fake(socket_in(runtime.path()));
  testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  // Without an argument the location is taken from the environment at the time of the call, so the
  // variables must be set first.
  EXPECT_TRUE(connected_to(open_ipc(), fake, 0));
}

TEST(DiscordIpc, NoSocketOrARefusedConnectionGivesNone) {
  TempDir empty, stale;
  // A socket file nobody listens on any more, as a crashed client leaves it.
  {
    // The descriptor closes at the end of this block, but closing does not remove the socket file.
    // What stays is a name that can be found and refuses connections.
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_in(stale.path()).string();
    // The copy adds no terminator. Leaving the last byte of the zeroed array untouched keeps the
    // path terminated even at full length.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::is_socket(socket_in(stale.path())));
  EXPECT_FALSE(open_ipc(IpcLocation{{empty.path().string()}, ""}));
  // Here the search does find a file, so the empty answer comes from the failed connection and not
  // from the search.
  EXPECT_FALSE(open_ipc(IpcLocation{{stale.path().string()}, ""}));
}

TEST(DiscordIpc, ASocketOfAnotherUserIsIgnored) {
  // Only root may give a file to another user, so for anyone else the case cannot be set up.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to hand a socket to another user";
  TempDir foreign_folder, own_folder;
  FakeDiscord foreign(socket_in(foreign_folder.path()));
  FakeDiscord own(socket_in(own_folder.path()));
  ASSERT_EQ(::lchown(socket_in(foreign_folder.path()).c_str(), kNobody, kNobody), 0);

  // In a folder: passed over for the next folder.
  const IpcLocation folders{{foreign_folder.path().string(), own_folder.path().string()}, ""};
  EXPECT_EQ(find_ipc_socket(folders), socket_in(own_folder.path()).string());
  EXPECT_TRUE(connected_to(open_ipc(folders), own, 0));
  // Named by the discovery command: not used at all.
  const IpcLocation discovered{{}, "echo " + socket_in(foreign_folder.path()).string()};
  EXPECT_EQ(find_ipc_socket(discovered), std::nullopt);
  EXPECT_EQ(foreign.connections_accepted(), 0u);

  // The same socket, once it is ours again, is used.
  ASSERT_EQ(::lchown(socket_in(foreign_folder.path()).c_str(), ::getuid(), ::getgid()), 0);
  // The location is the same as in the refused case and only the owner has changed, which shows
  // that ownership alone decided.
  EXPECT_TRUE(connected_to(open_ipc(discovered), foreign, 0));
}

TEST(DiscordPresence, HandshakesThenSendsEachActivityAndTheClearByteForByte) {
  TempDir folder;
  FakeDiscord fake(socket_in(folder.path()), {.ready_in_reply = 2, .answer_handshake = true});
  auto rpc = DiscordRpc::start(options_for(folder.path()));
  // The start time sent with the playing activity must lie between the two clock readings. The
  // second is taken before finish, so the time has to be that of the call and not of a later send.
  const auto before = std::chrono::system_clock::now();
  rpc.set_idle();
  rpc.set_launching("9b1c-uuid", "1.20.1");
  rpc.set_playing("9b1c-uuid", "1.20.1", "fabric");
  const auto after = std::chrono::system_clock::now();
  rpc.clear();
  ASSERT_TRUE(rpc.finish(5s));
  const auto frames = fake.frames();
  // One handshake opens the connection, and the three activities and the clear all follow on it.
  ASSERT_EQ(opcodes(frames), (std::vector<std::uint32_t>{0, 1, 1, 1, 1}));
  EXPECT_EQ(frames[0].payload, R"({"client_id":"1234567890123456789","v":1})");

  // Payloads are compared as raw text, so key order and spacing are checked along with the values.
  EXPECT_EQ(frames[1].payload,
            request_bytes(R"({"assets":{"large_image":"emberwick_logo","large_text":"Emberwick Launcher"},)"
                          R"("details":"In the Launcher","state":"Browsing instances"})",
                          frames[1]));
  EXPECT_EQ(frames[2].payload,
            request_bytes(R"({"assets":{"large_image":"minecraft_grass","large_text":"Minecraft 1.20.1",)"
                          R"("small_image":"emberwick_logo","small_text":"Emberwick Launcher"},)"
                          R"("details":"Launching 9b1c-uuid","state":"Minecraft 1.20.1"})",
                          frames[2]));
  const auto start = frames[3].json.at("args").at("activity").at("timestamps").at("start").get<std::int64_t>();
  // Both limits are cut to whole seconds just like the value sent. With readings of 100.9 and
  // 101.2, a start of 100 or 101 is accepted.
  EXPECT_GE(start, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE(start, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
  // The two escaped bytes are the UTF-8 form of a middle dot. They stand in an ordinary literal
  // between the raw ones, because a raw literal would keep the backslashes as text.
  EXPECT_EQ(frames[3].payload,
            request_bytes(R"({"assets":{"large_image":"minecraft_grass","large_text":"Minecraft 1.20.1",)"
                          R"("small_image":"emberwick_logo","small_text":"Emberwick Launcher"},)"
                          R"("details":"Playing Minecraft 1.20.1","state":"9b1c-uuid )" "\xC2\xB7"
                          R"( fabric","timestamps":{"start":)" + std::to_string(start) + "}}",
                          frames[3]));
  // A clear is an ordinary request whose activity is null, not a frame of its own kind.
  EXPECT_EQ(frames[4].payload, request_bytes("null", frames[4]));

  // Every request carries its own nonce.
  EXPECT_NE(frames[1].json["nonce"], frames[2].json["nonce"]);
  EXPECT_NE(frames[2].json["nonce"], frames[3].json["nonce"]);
}

TEST(DiscordPresence, SwitchedOffOnlyTheClearIsSentUntilSwitchedOnAgain) {
  TempDir folder;
  FakeDiscord fake(socket_in(folder.path()));
  auto rpc = DiscordRpc::start(options_for(folder.path()));
  // Switching off queues a clear by itself, which is the single null expected below. The three
  // calls after it add nothing.
  rpc.set_enabled(false);
  rpc.set_idle();
  rpc.set_launching("i", "1.20.1");
  rpc.set_playing("i", "1.20.1", "vanilla");
  ASSERT_TRUE(rpc.finish(5s));
  EXPECT_FALSE(rpc.enabled());
  EXPECT_EQ(activities(fake.frames()), std::vector<json>{nullptr});

  rpc.set_enabled(true);
  rpc.set_launching("i", "1.20.1");
  ASSERT_TRUE(rpc.finish(5s));
  // The idle activity in the middle comes from switching on again: the test did not ask for it.
  // The fake keeps earlier frames, so the first null is still in the list.
  EXPECT_EQ(activities(fake.frames()),
            (std::vector<json>{nullptr, idle_activity(), launching_activity("i", "1.20.1")}));
}

TEST(DiscordPresence, AfterTheClientRestartsTheNextMessageIsLostAndTheOneAfterReconnects) {
  TempDir folder;
  FakeDiscord fake(socket_in(folder.path()));
  auto rpc = DiscordRpc::start(options_for(folder.path()));
  rpc.set_idle();
  ASSERT_TRUE(rpc.finish(5s));
  // The restarted fake listens at the same path, but the worker still holds the connection to the
  // old one and learns of the loss only by using it.
  fake.stop();
  fake.start();
  rpc.set_launching("lost", "1.0");
  rpc.set_launching("shown", "1.0");
  ASSERT_TRUE(rpc.finish(5s));
  const auto frames = fake.frames();
  // Handshake and idle on the first connection, then handshake and the second launch message on
  // the new one. The message that met the dead connection is not sent again.
  EXPECT_EQ(opcodes(frames), (std::vector<std::uint32_t>{0, 1, 0, 1}));
  EXPECT_EQ(activities(frames), (std::vector<json>{idle_activity(), launching_activity("shown", "1.0")}));
  EXPECT_EQ(fake.connections_accepted(), 2u);
}

TEST(DiscordPresence, WithoutAClientMessagesAreDroppedAtOnceAndALaterClientGetsTheNextOne) {
  TempDir folder;
  // Three attempts 20 ms apart take well under the second allowed below. With many more attempts
  // the messages would stay queued instead, as the next test shows.
  auto rpc = DiscordRpc::start(options_for(folder.path(), 3));
  rpc.set_idle();
  rpc.set_launching("dropped", "1.0");
  const auto started = std::chrono::steady_clock::now();
  // Finish answers true once the queue is worked off, which here means given up and not delivered.
  ASSERT_TRUE(rpc.finish(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  FakeDiscord fake(socket_in(folder.path()));
  // Giving up does not end the worker: the next message makes it try to connect again, and the
  // dropped ones do not come back.
  rpc.set_launching("shown", "1.0");
  ASSERT_TRUE(rpc.finish(5s));
  EXPECT_EQ(opcodes(fake.frames()), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(activities(fake.frames()), std::vector<json>{launching_activity("shown", "1.0")});
}

TEST(DiscordPresence, AClientStartedAfterTheLauncherGetsWhatWasQueuedMeanwhile) {
  TempDir folder;
  // 1000 attempts 20 ms apart keep the worker trying for about 20 seconds, so the message is still
  // waiting when the client appears after 100 ms.
  auto rpc = DiscordRpc::start(options_for(folder.path(), 1000));
  rpc.set_idle();
  std::this_thread::sleep_for(100ms);
  FakeDiscord fake(socket_in(folder.path()));
  ASSERT_TRUE(fake.wait_for_frames(2));
  EXPECT_EQ(opcodes(fake.frames()), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(activities(fake.frames()), std::vector<json>{idle_activity()});
}

TEST(DiscordPresence, TheWorkerLetsGoOfTheClientWhenTheLastHandleIsGone) {
  TempDir folder;
  FakeDiscord fake(socket_in(folder.path()));
  std::optional<DiscordRpc> rpc = DiscordRpc::start(options_for(folder.path()));
  // Copies of a handle share one worker. Dropping the first must therefore leave the connection
  // usable through the second.
  std::optional<DiscordRpc> copy = *rpc;
  rpc.reset();
  copy->set_idle();
  ASSERT_TRUE(copy->finish(5s));
  EXPECT_EQ(activities(fake.frames()), std::vector<json>{idle_activity()});
  // This shows that nothing closes the connection while a handle is left: neither the earlier
  // reset nor finish does.
  EXPECT_FALSE(fake.wait_until_disconnected(100ms));
  copy.reset();
  EXPECT_TRUE(fake.wait_until_disconnected());
}

TEST(DiscordPresence, MessagesFromManyThreadsAllArriveEachThreadInItsOrder) {
  TempDir folder;
  FakeDiscord fake(socket_in(folder.path()));
  auto rpc = DiscordRpc::start(options_for(folder.path()));
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([rpc, t] {
      // The lambda holds its own copy of the handle. The thread number travels in the instance
      // name and the message number in the version, so both can be read back from the frames.
      for (int i = 0; i < kEach; ++i) rpc.set_launching("t" + std::to_string(t), std::to_string(i));
    });
  for (auto& s : senders) s.join();
  // One handshake and 4 times 50 messages make 201 frames.
  ASSERT_TRUE(fake.wait_for_frames(1 + kThreads * kEach, 20s));
  // Holds the next number expected from each thread. Threads may interleave freely, so only the
  // order within one thread can be checked.
  std::vector<int> next(kThreads, 0);
  for (const auto& activity : activities(fake.frames())) {
    // Cutting the fixed words off "Launching t2" leaves "2", the sender's index.
    const int t = std::stoi(activity.at("details").get<std::string>().substr(std::string("Launching t").size()));
    EXPECT_EQ(activity.at("state"), "Minecraft " + std::to_string(next[t]++));
  }
  // Every counter must have reached 50, so no message was lost at the end of a thread's row.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST(DiscordPresence, TheStartStepAnnouncesTheIdlePresenceAfterItsDelay) {
  TempDir folder;
  FakeDiscord fake(socket_in(folder.path()));
  auto options = options_for(folder.path());
  // Long enough to be told apart from a message sent at once. Only the lower limit is checked
  // below, so a slow machine does not fail the test.
  options.idle_delay = 200ms;
  const auto started = std::chrono::steady_clock::now();
  auto rpc = start_presence(options);
  ASSERT_TRUE(rpc);
  ASSERT_TRUE(fake.wait_for_frames(2));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(activities(fake.frames()), std::vector<json>{idle_activity()});
}

// Services needs an event sink, but the test that uses this one looks only at answers and frames,
// so events are thrown away.
class NullEvents final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

TEST(DiscordPresence, SetDiscordRpcSwitchesThroughTheSharedHandleAndIsHarmlessWithoutOne) {
  TempDir folder;
  FakeDiscord fake(socket_in(folder.path()));
  SimpleMainLoop loop;
  NullEvents events;
  TaskRuntime runtime;
  SharedServices state;
  Services services{state, events, loop, runtime, built_in_endpoints(), current_profile()};
  const CommandTable table = make_command_table();
  // No loop is run here: the answer must have been given by the time dispatch returns, otherwise
  // the optional comes back empty and the comparisons fail.
  auto call = [&](json args) {
    std::optional<Result<json>> answer;
    dispatch(table, services, "set_discord_rpc", std::move(args), [&](Result<json> r) { answer = std::move(r); });
    return answer;
  };

  // Without the start step there is no handle: the call still succeeds.
  EXPECT_EQ(call({{"enabled", false}}), Result<json>(nullptr));

  // The services refer to this state, so a handle put in after they were built is seen by the next
  // call.
  state.rpc = std::make_shared<DiscordRpc>(DiscordRpc::start(options_for(folder.path())));
  EXPECT_EQ(call({{"enabled", false}}), Result<json>(nullptr));
  EXPECT_EQ(call({{"enabled", true}}), Result<json>(nullptr));
  // The misspelled argument makes the command fail. The list below shows that it also sends
  // nothing: just the clear and the idle activity of the two valid calls arrive.
  EXPECT_FALSE(call({{"enable", true}}).value());
  ASSERT_TRUE(state.rpc->finish(5s));
  EXPECT_EQ(activities(fake.frames()), (std::vector<json>{nullptr, idle_activity()}));
}

// emberwick-invoke runs the presence start step like the app does and lets
// the queued message reach Discord before it exits.
TEST(DiscordPresence, InvokeSendsTheSwitchToTheClientFoundInXdgRuntimeDir) {
  TempDir runtime_dir, tmp;
  testing::TempHome home;
  testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_dir.path().c_str());
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const std::string handshake =
      json{{"client_id", built_in_endpoints().discord_client_id}, {"v", 1}}.dump();

  {
    // The block ends the fake's life before the next one takes the same path, so each starts with
    // an empty record and the timed run at the end finds no client.
    FakeDiscord fake(socket_in(runtime_dir.path()));
    auto run = testing::run_program(EMBERWICK_INVOKE_PATH, {"set_discord_rpc", R"({"enabled":false})"});
    EXPECT_EQ(run.out, "{\"ok\":null}\n");
    EXPECT_EQ(run.exit_code, 0);
    // The frames are read without waiting, because the program must have delivered its message
    // before it exited.
    const auto frames = fake.frames();
    ASSERT_EQ(opcodes(frames), (std::vector<std::uint32_t>{0, 1})) << run.err;
    EXPECT_EQ(frames[0].payload, handshake);
    EXPECT_EQ(frames[1].json.at("args").at("activity"), nullptr);
    EXPECT_EQ(frames[1].json.at("cmd"), "SET_ACTIVITY");
  }
  {
    FakeDiscord fake(socket_in(runtime_dir.path()));
    auto run = testing::run_program(EMBERWICK_INVOKE_PATH, {"set_discord_rpc", R"({"enabled":true})"});
    EXPECT_EQ(run.exit_code, 0);
    const auto frames = fake.frames();
    // A single request is expected: switching on sends the idle activity, and the start step must
    // not have added a second one by the time the program exits.
    ASSERT_EQ(opcodes(frames), (std::vector<std::uint32_t>{0, 1})) << run.err;
    EXPECT_EQ(frames[0].payload, handshake);
    // The sender is the other program, so its pid is taken from the frame, as the nonce is.
    EXPECT_EQ(frames[1].payload,
              R"({"args":{"activity":{"assets":{"large_image":"emberwick_logo","large_text":"Emberwick Launcher"},)"
              R"("details":"In the Launcher","state":"Browsing instances"},"pid":)" +
                  std::to_string(frames[1].json.at("args").at("pid").get<int>()) +
                  R"(},"cmd":"SET_ACTIVITY","nonce":)" + frames[1].json.at("nonce").dump() + "}");
  }
  // Without a client the call answers and the program ends at once, instead
  // of waiting out its three seconds for the worker. Measured against a run
  // that makes no shared state, so a slow start (sanitizer builds) does not
  // count.
  auto timed = [](const std::vector<std::string>& args) {
    // Measures the whole life of the process, so the cost of starting it is included and has to be
    // subtracted by comparing two runs.
    const auto started = std::chrono::steady_clock::now();
    auto run = testing::run_program(EMBERWICK_INVOKE_PATH, args);
    return std::pair(run, std::chrono::steady_clock::now() - started);
  };
  const auto [listed, start_up] = timed({"--list"});
  const auto [run, took] = timed({"set_discord_rpc", R"({"enabled":true})"});
  EXPECT_EQ(run.out, "{\"ok\":null}\n");
  // If starting takes 0.4 seconds and the call 0.6, the difference is 0.2. Waiting out the three
  // seconds would give about 3 and fail, while the limit leaves room for a busy machine.
  EXPECT_LT(took - start_up, 2500ms);
}

}  // namespace
}  // namespace emberwick::discord
