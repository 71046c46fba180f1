// Running and stopping games through the command table: emberwick-invoke
// following a real Java game to its end, one --script process that
// launches, refuses and kills games, the game table kept in step with
// games that end on their own, and a program that ends while its game goes
// on printing.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/registry.hpp"
#include "commands/shared.hpp"
#include "core/command_table.hpp"
#include "core/main_loop.hpp"
#include "discord/presence.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/fake_discord.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/process.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_java_game.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Loopback services with the tiny game, a temporary home, and a fake
// Discord client where the presence worker looks first.
struct World {
  testing::TempHome home;
  testing::TempDir runtime_dir;
  testing::ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime_dir.path().c_str()};
  testing::ScopedEnv tmpdir{"TMPDIR", runtime_dir.path().c_str()};
  testing::HttpServer server;
  testing::FakeGame game = testing::serve_tiny_java_game(server, {.asset_count = 4});
  fs::path endpoints_file = home.path() / "endpoints.json";
  fs::path instance = home.data_dir() / "instances" / "survival";

  World() {
    std::ofstream(endpoints_file) << json{{"version_manifest", server.base_url()},
                                          {"asset_objects", game.objects_base},
                                          {"fabric_meta", server.base_url()}}
                                         .dump();
  }

  Endpoints endpoints() const {
    Endpoints e = built_in_endpoints();
    game.apply_endpoints(e);
    return e;
  }

  static json launch_args(bool wait = false, const std::string& version = "1.20.1",
                          const std::string& more_jvm_args = "") {
    return {{"instanceId", "survival"},
            {"version", version},
            {"loader", "vanilla"},
            {"loaderVersion", nullptr},
            {"username", "Steve"},
            {"accessToken", "token.abc"},
            {"uuid", "069a79f444e94726a5befca90e38aaf5"},
            {"ramMb", 128},
            {"javaPath", "/usr/bin/java"},
            {"jvmArgs", (wait ? "-Xss1m -Dtiny.wait=true " : "-Xss1m ") + more_jvm_args}};
  }
};

std::vector<json> activities(const std::vector<testing::DiscordFrame>& frames) {
  std::vector<json> out;
  for (const auto& f : frames)
    if (f.opcode == 1 && f.json.contains("args")) out.push_back(f.json["args"]["activity"]);
  return out;
}

TEST(LaunchInvoke, FollowRunsTheGameAndPrintsItsProgressLinesAndEnd) {
  World world;
  testing::FakeDiscord discord(world.runtime_dir.path() / "discord-ipc-0");
  const auto run = testing::run_program(
      EMBERWICK_INVOKE_PATH,
      {"--endpoints", world.endpoints_file.string(), "--follow", "launch_game", World::launch_args().dump()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json answer = json::parse(run.out);
  const int pid = answer["ok"]["pid"].get<int>();
  const std::string pid_text = std::to_string(pid);
  EXPECT_EQ(run.out, "{\"ok\":{\"success\":true,\"message\":\"Minecraft 1.20.1 launched (PID: " + pid_text +
                         ")\",\"pid\":" + pid_text + "}}\n");

  const auto events = testing::invoke_event_lines(run.err);
  Strings progress, stderr_lines;
  std::size_t game_logs = 0;
  for (const auto& e : events) {
    const std::string name = e["event"];
    if (name == "download-progress") {
      EXPECT_EQ(game_logs, 0u) << "progress after the game's output";
      progress.push_back(e["payload"]["message"]);
    } else if (name == "game-log") {
      ++game_logs;
      const std::string line = e["payload"]["line"];
      if (!line.starts_with("arg:") && !line.starts_with("prop:"))
        stderr_lines.push_back(e["payload"]["level"].get<std::string>() + " " + line);
    }
  }
  EXPECT_EQ(progress, (Strings{"Fetching version manifest...", "Downloading version info...",
                               "Downloading Minecraft client...", "Downloading libraries...", "Libraries: 10/88",
                               "Libraries: 20/88", "Libraries: 30/88", "Libraries: 40/88", "Libraries: 50/88",
                               "Downloading asset index...", "Downloading 4 assets...", "Assets: 4/4",
                               "Building launch configuration...", "Starting Minecraft...",
                               "Minecraft 1.20.1 is running (PID: " + std::to_string(pid) + ")"}));
  const auto& lines = testing::kTinyGameErrorLines;
  EXPECT_EQ(stderr_lines,
            (Strings{"warn " + lines[0], "error " + lines[1], "error " + lines[2], "info " + lines[3]}));
  EXPECT_EQ(game_logs, 22u + 5u + lines.size());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (json{{"event", "game-stopped"}, {"payload", nullptr}}));

  // Launching, then playing, then idle once the game has ended. (The start
  // step's own idle announcement may fall anywhere in between.)
  const auto shown = activities(discord.frames());
  const auto launching = std::find(shown.begin(), shown.end(), discord::launching_activity("survival", "1.20.1"));
  ASSERT_NE(launching, shown.end()) << json(shown).dump();
  const auto playing = std::find_if(launching, shown.end(), [](const json& a) {
    return a.contains("timestamps") &&
           a == discord::playing_activity("survival", "1.20.1", "vanilla", a["timestamps"]["start"].get<std::int64_t>());
  });
  ASSERT_NE(playing, shown.end()) << json(shown).dump();
  EXPECT_LT(playing - shown.begin(), static_cast<long>(shown.size()) - 1);
  EXPECT_EQ(shown.back(), discord::idle_activity());
}

// Collects the lines a pipe delivers, on a thread of its own.
class LineCollector {
 public:
  explicit LineCollector(UniqueFd fd) : fd_(std::move(fd)), thread_([this] { run(); }) {}
  ~LineCollector() { thread_.join(); }

  // Waits until some line satisfies `match` beyond the first `skip`
  // matching lines; returns it (empty on time-out).
  std::string wait_for(const std::function<bool(const std::string&)>& match, std::size_t skip = 0,
                       std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& line : lines_)
        if (match(line) && seen++ == skip) {
          found = line;
          return true;
        }
      return ended_;
    });
    return found;
  }

 private:
  void run() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  UniqueFd fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::thread thread_;
};

bool is_event(const std::string& line, const std::string& name, const std::string& text = "") {
  if (!line.starts_with("{\"event\":")) return false;
  const json event = json::parse(line);
  return event["event"] == name && (text.empty() || event["payload"]["line"] == text);
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

TEST(LaunchInvoke, ScriptRefusesASecondGameOfARunningInstanceAndKillsTheFirst) {
  World world;
  SpawnOptions options;
  options.program = EMBERWICK_INVOKE_PATH;
  options.args = {"--endpoints", world.endpoints_file.string(), "--script"};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Pipe;
  auto child = spawn_process(options);
  ASSERT_TRUE(child) << child.error();
  UniqueFd input = child->take_stdin();
  LineCollector answers(child->take_stdout());
  LineCollector events(child->take_stderr());
  auto send = [&](const std::string& cmd, const json& args) {
    const std::string line = json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
    ASSERT_EQ(::write(input.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  auto any = [](const std::string&) { return true; };
  auto waiting = [](const std::string& l) { return is_event(l, "game-log", "waiting"); };
  auto stopped = [](const std::string& l) { return is_event(l, "game-stopped"); };

  // A second launch of a running instance is refused and starts nothing.
  send("launch_game", World::launch_args(true));
  const json first = json::parse(answers.wait_for(any, 0));
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  ASSERT_FALSE(events.wait_for(waiting, 0).empty());
  send("launch_game", World::launch_args(true));
  EXPECT_EQ(answers.wait_for(any, 1), R"({"error":"This instance is already running"})");
  const int first_pid = first["ok"]["pid"];

  // The kill reaches the one game, as a termination request it can act
  // on; a second kill finds nothing recorded.
  send("kill_instance", {{"instanceId", "survival"}});
  EXPECT_EQ(answers.wait_for(any, 2), R"({"ok":null})");
  EXPECT_FALSE(events.wait_for(stopped, 0).empty());
  EXPECT_TRUE(wait_for_file(world.instance / ("terminated-" + std::to_string(first_pid))));
  send("kill_instance", {{"instanceId", "survival"}});
  EXPECT_EQ(answers.wait_for(any, 3), R"({"error":"No running process found for this instance"})");

  // Once the game has gone, the instance launches again.
  send("launch_game", World::launch_args(true));
  const json again = json::parse(answers.wait_for(any, 4));
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  send("kill_instance", {{"instanceId", "survival"}});
  EXPECT_EQ(answers.wait_for(any, 5), R"({"ok":null})");
  EXPECT_FALSE(events.wait_for(stopped, 1).empty());

  input.reset();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

// Two presses of Play at once: one launch goes ahead, the other is refused
// whether it comes while the first is under way or once its game runs.
TEST(LaunchCommands, OnlyOneOfTwoLaunchesOfAnInstanceAtOnceGoesAhead) {
  World world;
  testing::RecordingSink sink;
  SimpleMainLoop loop;
  App app(world.endpoints(), sink, loop, linux_profile());
  std::vector<Result<nlohmann::ordered_json>> answers;
  for (int i = 0; i < 2; ++i)
    app.dispatch("launch_game", World::launch_args(true),
                 [&](Result<nlohmann::ordered_json> r) { answers.push_back(std::move(r)); });
  ASSERT_TRUE(loop.run_until([&] { return answers.size() == 2; }, 120s));
  const auto started = std::count_if(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
  ASSERT_EQ(started, 1);
  const auto& refused = answers[0] ? answers[1] : answers[0];
  EXPECT_TRUE(refused.error() == "This instance is already being launched" ||
              refused.error() == "This instance is already running")
      << refused.error();
  app.dispatch("kill_instance", {{"instanceId", "survival"}},
               [&](Result<nlohmann::ordered_json> r) { answers.push_back(std::move(r)); });
  ASSERT_TRUE(loop.run_until([&] { return answers.size() == 3; }, 10s));
  EXPECT_TRUE(answers[2]) << answers[2].error();
}

// The table of running games, driven through the command bodies in this
// process.
TEST(LaunchCommands, TheGameTableFollowsGamesThatEndOnTheirOwn) {
  World world;
  const Endpoints endpoints = world.endpoints();
  SharedServices state;  // no presence: the commands go on without it
  testing::RecordingSink sink;
  SimpleMainLoop loop;
  TaskRuntime runtime;
  Services services{state, sink, loop, runtime, endpoints, linux_profile()};
  const CommandTable table = make_command_table();
  auto call = [&](const std::string& name, const json& args) {
    const Command* command = table.find(name);
    auto decoded = decode_args(*command, args);
    EXPECT_TRUE(decoded) << decoded.error();
    return command->body(*decoded, services);
  };
  auto wait_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };

  auto bad_id = World::launch_args();
  bad_id["instanceId"] = "../elsewhere";
  EXPECT_EQ(call("launch_game", bad_id).error(),
            R"(Invalid instance id "../elsewhere": it must be a single folder name)");

  // A game that ends by itself takes its entry with it.
  auto quick = call("launch_game", World::launch_args());
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_TRUE(wait_until([&] { return state.pid_store->size() == 0; }));
  EXPECT_EQ(call("kill_instance", {{"instanceId", "survival"}}).error(),
            "No running process found for this instance");

  // A refused launch leaves the running game's entry as it was.
  auto running = call("launch_game", World::launch_args(true));
  ASSERT_TRUE(running) << running.error();
  const auto pid = (*running)["pid"].get<std::uint32_t>();
  ASSERT_TRUE(state.pid_store->find("survival"));
  EXPECT_EQ(call("launch_game", World::launch_args(false, "0.0.1")).error(), "This instance is already running");
  const auto kept = state.pid_store->find("survival");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pid, pid);

  EXPECT_EQ(call("kill_instance", {{"instanceId", "survival"}}).value(), nullptr);
  EXPECT_FALSE(state.pid_store->find("survival"));
  // Reaped once it has ended; after that no reader of it is left.
  auto reaped = [](std::uint32_t game) {
    return [game] { return ::kill(static_cast<pid_t>(game), 0) != 0 && errno == ESRCH; };
  };
  EXPECT_TRUE(wait_until(reaped(pid)));

  // A game that closes its standard error is reported stopped at once, yet
  // stays recorded, and can be killed, for as long as it really runs.
  auto stopped_events = [&] {
    std::size_t n = 0;
    for (const auto& [name, payload] : sink.events()) n += name == "game-stopped";
    return n;
  };
  const std::size_t stopped_before = stopped_events();
  auto quiet = call("launch_game", World::launch_args(true, "1.20.1", "-Dtiny.closeStderr=true"));
  ASSERT_TRUE(quiet) << quiet.error();
  const auto quiet_pid = (*quiet)["pid"].get<std::uint32_t>();
  EXPECT_TRUE(wait_until([&] { return stopped_events() == stopped_before + 1; }));
  std::this_thread::sleep_for(100ms);
  const auto recorded = state.pid_store->find("survival");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->pid, quiet_pid);
  EXPECT_EQ(::kill(static_cast<pid_t>(quiet_pid), 0), 0);
  EXPECT_EQ(call("kill_instance", {{"instanceId", "survival"}}).value(), nullptr);
  EXPECT_TRUE(wait_until(reaped(quiet_pid)));
  EXPECT_TRUE(fs::exists(world.instance / ("terminated-" + std::to_string(quiet_pid))));
}

// Counts the game's lines, and every event that arrives once its owner has
// let it go. The object itself stays alive, so a late event is counted
// instead of landing in freed memory.
class RetiredSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json&) override {
    if (retired_) ++late_;
    if (name == "game-log") ++lines_;
  }
  void retire() { retired_ = true; }
  int lines() const { return lines_; }
  int late() const { return late_; }

 private:
  std::atomic<bool> retired_ = false;
  std::atomic<int> lines_ = 0;
  std::atomic<int> late_ = 0;
};

// Closing the window while a game runs ends the program's assembly, and the
// page's sink after it; the game's readers live on with the game and must
// not reach that sink any more, while the game itself keeps running.
TEST(LaunchCommands, AGameThatGoesOnPrintingNeverReachesTheSinkOfAnEndedProgram) {
  World world;
  // A "java" that prints on both streams until it is killed.
  const fs::path chatty = world.home.path() / "chatty-java";
  std::ofstream(chatty) << "#!/bin/sh\nwhile :; do echo still here; echo still here >&2; sleep 0.005; done\n";
  fs::permissions(chatty, fs::perms::owner_all);
  auto args = World::launch_args();
  args["javaPath"] = chatty.string();

  RetiredSink sink;
  SimpleMainLoop loop;
  auto app = std::make_unique<App>(world.endpoints(), sink, loop, linux_profile());
  std::optional<Result<nlohmann::ordered_json>> answer;
  app->dispatch("launch_game", args, [&](Result<nlohmann::ordered_json> r) { answer = std::move(r); });
  ASSERT_TRUE(loop.run_until([&] { return answer.has_value(); }, 120s));
  ASSERT_TRUE(*answer) << answer->error();
  const auto pid = static_cast<pid_t>((**answer)["pid"].get<std::uint32_t>());
  for (int i = 0; i < 500 && sink.lines() < 20; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(sink.lines(), 20);

  app.reset();
  sink.retire();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.late(), 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the game ended with the program";

  // The game runs in its own process group, with its sleeps.
  ::kill(-pid, SIGKILL);
  for (int i = 0; i < 500 && !(::kill(pid, 0) != 0 && errno == ESRCH); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sink.late(), 0);
}

}  // namespace
}  // namespace emberwick
