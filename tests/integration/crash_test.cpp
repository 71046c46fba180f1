// Why a game crashed, end to end: a real Java game that runs out of memory,
// one that writes a crash report and names it, one that ends well beside an
// old report, one the player stops; then analyze_crash over an instance's
// files, and where crash reports may be read from.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "commands/shared.hpp"
#include "core/main_loop.hpp"
#include "launcher/crash_files.hpp"
#include "platform/profile.hpp"
#include "support/file_text.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_java_game.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Checks how a game's crash is noticed, explained and told to the page, with a whole App that
// downloads from a local server and starts a tiny Java game. Commands go in through call, which
// runs the main loop until the answer comes; events collect in the sink and are read once the
// game's process is gone. The AnalyzeCrash tests start no game: they write reports and logs by
// hand and shift file times to decide which file counts. The last test needs no App and calls the
// report readers directly.
struct World {
  testing::TempHome home;
  testing::HttpServer server;
  testing::FakeGame game = testing::serve_tiny_java_game(server, {.asset_count = 2});
  testing::RecordingSink sink;
  SimpleMainLoop loop;
  // Built in the constructor body, because the endpoints must point at the local server first. It
  // is declared after the sink and the loop it works with, so it is destroyed before them.
  std::optional<App> app;
  fs::path data = home.data_dir();
  fs::path instance = data / "instances" / "survival";

  World() {
    Endpoints endpoints = built_in_endpoints();
    game.apply_endpoints(endpoints);
    app.emplace(endpoints, sink, loop, linux_profile());
  }

  // Turns the callback style of dispatch into a plain call: the answer may come later through the
  // loop, so the loop runs on this thread until it is there or 120 seconds have passed.
  Result<nlohmann::ordered_json> call(const std::string& name, json args) {
    std::optional<Result<nlohmann::ordered_json>> answer;
    app->dispatch(name, std::move(args), [&](Result<nlohmann::ordered_json> r) { answer = std::move(r); });
    EXPECT_TRUE(loop.run_until([&] { return answer.has_value(); }, 120s)) << "no answer to " << name;
    // The expectation above records the failure but does not leave the function, so an empty
    // answer must be caught before it is dereferenced.
    if (!answer) return fail("no answer");
    return std::move(*answer);
  }

  // Starts the tiny game with `jvm_args` and answers its pid.
  std::uint32_t launch(const std::string& jvm_args) {
    // The 128 MB given here come back in the out-of-memory text. The -D properties in jvm_args
    // choose how the tiny game behaves. When the launch fails the answer is 0, which is not the
    // pid of any game.
    auto launched = call("launch_game", {{"instanceId", "survival"},
                                         {"version", "1.20.1"},
                                         {"loader", "vanilla"},
                                         {"username", "Steve"},
                                         {"accessToken", "token.abc"},
                                         {"uuid", "069a79f444e94726a5befca90e38aaf5"},
                                         {"ramMb", 128},
                                         {"javaPath", "/usr/bin/java"},
                                         {"jvmArgs", "-Xss1m " + jvm_args}});
    EXPECT_TRUE(launched) << (launched ? "" : launched.error());
    return launched ? (*launched)["pid"].get<std::uint32_t>() : 0;
  }

  // Once a game has been reaped, everything its end causes has been sent.
  bool wait_reaped(std::uint32_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. An ended process that
    // has not been waited for still exists, so ESRCH means it was reaped. The limit is 3000 rounds
    // of 10 ms, about 30 seconds. A pid of 0 would address the test's own process group and run
    // into that limit.
    for (int i = 0; i < 3000; ++i) {
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The order is the one in which the sink recorded the events, which the test for stopped before
  // crashed relies on.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : sink.events()) out.push_back(name);
    return out;
  }

  std::vector<json> crashes() const {
    std::vector<json> out;
    for (const auto& [name, payload] : sink.events())
      if (name == "game-crashed") out.push_back(payload);
    return out;
  }
};

// Two hours is far more than the coarseness of file times or the length of a test, so the file is
// clearly older than anything written during the run.
void make_old(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(2));
}

TEST(CrashEvents, AGameThatRunsOutOfMemoryIsToldWithTheMemoryItHad) {
  World world;
  const std::uint32_t pid = world.launch("-Dtiny.outOfMemory=true");
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(world.wait_reaped(pid));
  const auto crashes = world.crashes();
  ASSERT_EQ(crashes.size(), 1u);
  // The whole payload is compared, so an extra key would fail too. The path is null because no
  // report file explains this crash, and the 128 MB are those of the launch call.
  EXPECT_EQ(crashes[0], (json{{"instanceId", "survival"},
                              {"exitCode", 1},
                              {"cause", "out_of_memory"},
                              {"title", "The game ran out of memory"},
                              {"detail", "The game ran out of memory (128 MB). Give it more in Instance Settings."},
                              {"reportPath", nullptr}}));
  // The page hears that the game stopped first, then why.
  const auto names = world.names();
  const auto stopped = std::find(names.begin(), names.end(), "game-stopped");
  const auto crashed = std::find(names.begin(), names.end(), "game-crashed");
  // If "game-stopped" were absent, stopped would be the end of the list and the comparison would
  // fail. That "game-crashed" is present follows from the single crash counted above.
  EXPECT_LT(stopped, crashed);
}

TEST(CrashEvents, TheReportAGameNamesIsReadAndOlderReportsAreNot) {
  World world;
  // A report from an earlier game, which would explain this one wrongly.
  const fs::path old_report = world.instance / "crash-reports" / "crash-old-client.txt";
  // Reading this file by mistake would give the cause "out_of_memory" instead of the "unknown"
  // expected below.
  testing::write_file(old_report, "java.lang.OutOfMemoryError: Java heap space\n");
  make_old(old_report);

  const std::uint32_t crashed = world.launch("-Dtiny.crashReport=TinyOverlayFault");
  ASSERT_TRUE(world.wait_reaped(crashed));
  auto crashes = world.crashes();
  ASSERT_EQ(crashes.size(), 1u);
  const json& c = crashes[0];
  // The exception in the new report matches no known cause, so the title falls back to the exit
  // code and the detail to lines of the report itself.
  EXPECT_EQ(c["cause"], "unknown");
  EXPECT_EQ(c["exitCode"], 255);
  EXPECT_EQ(c["title"], "Minecraft stopped unexpectedly (exit code 255)");
  // The report's name contains the game's pid, so it can be told apart from the old one.
  const fs::path report = world.instance / "crash-reports" / ("crash-" + std::to_string(crashed) + "-client.txt");
  // The launcher answers with links resolved, and the temporary folder may itself be reached
  // through a link, so the expected path is resolved too.
  EXPECT_EQ(c["reportPath"], fs::canonical(report).string());
  EXPECT_EQ(c["detail"],
            "---- Minecraft Crash Report ----\n// Tiny.\nDescription: TinyOverlayFault\n"
            "java.lang.IllegalStateException: TinyOverlayFault");

  // A game that ends well is no crash, whatever reports are lying about.
  fs::remove(report);
  const std::uint32_t fine = world.launch("");
  ASSERT_TRUE(world.wait_reaped(fine));
  // The sink keeps its events between launches: the one crash is still that of the first game, and
  // the second added none.
  EXPECT_EQ(world.crashes().size(), 1u);
}

TEST(CrashEvents, AGameThePlayerStopsIsNoCrash) {
  World world;
  const std::uint32_t pid = world.launch("-Dtiny.wait=true");
  // Lines reach the sink from the game's readers, not through the loop.
  auto waiting = [&] {
    for (const auto& [name, payload] : world.sink.events())
      if (name == "game-log" && payload["line"] == "waiting") return true;
    return false;
  };
  // Waits up to 6000 times 10 ms, about a minute, for the game's own line. Stopping it earlier
  // might hit a Java process that has not reached the game's code yet.
  for (int i = 0; i < 6000 && !waiting(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(waiting());
  ASSERT_TRUE(world.call("kill_instance", {{"instanceId", "survival"}}));
  ASSERT_TRUE(world.wait_reaped(pid));
  // What counts is that kill_instance asked for the end, however the process then exits.
  EXPECT_TRUE(world.crashes().empty());
}

TEST(AnalyzeCrash, ExplainsTheNewestReportOrTheOneAskedForWithTheInstancesFacts) {
  World world;
  ASSERT_TRUE(world.call("create_instance",
                         {{"name", "Survival"}, {"version", "1.20.1"}, {"loader", "vanilla"}, {"id", "survival"}}));
  // No game is started here, so the memory named in the explanation must come from these saved
  // settings: 3072 returns in the text for the first report.
  ASSERT_TRUE(world.call("update_instance", {{"instanceId", "survival"}, {"settings", {{"ramMb", 3072}}}}));
  EXPECT_EQ(world.call("analyze_crash", {{"instanceId", "survival"}}).error(),
            "This instance has no crash report or game log to read");

  const fs::path reports = world.instance / "crash-reports";
  testing::write_file(reports / "crash-a-client.txt", "java.lang.OutOfMemoryError: Java heap space\n");
  make_old(reports / "crash-a-client.txt");
  // The first report was moved two hours back, so this one is the newest. Class file versions run
  // 44 ahead of the Java version: 65 means Java 21 and 61 means Java 17, the two numbers expected
  // in the detail.
  testing::write_file(reports / "crash-b-client.txt",
                      "java.lang.UnsupportedClassVersionError: a/B (class file version 65.0), this version of the "
                      "Java Runtime only recognizes class file versions up to 61.0\n");
  auto newest = world.call("analyze_crash", {{"instanceId", "survival"}});
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ((*newest)["cause"], "wrong_java");
  EXPECT_EQ((*newest)["detail"],
            "This game needs Java 21; it was started with Java 17. Choose Java 21 or newer in Instance Settings.");
  EXPECT_EQ((*newest)["reportPath"], fs::canonical(reports / "crash-b-client.txt").string());

  // A relative path is taken from the instance folder. Naming a report overrides the choice of the
  // newest, so the older one is explained.
  auto asked = world.call("analyze_crash", {{"instanceId", "survival"}, {"reportPath", "crash-reports/crash-a-client.txt"}});
  ASSERT_TRUE(asked) << asked.error();
  // Ordered JSON compares the sequence of keys as well as their values.
  EXPECT_EQ(*asked, (nlohmann::ordered_json{
                        {"cause", "out_of_memory"},
                        {"title", "The game ran out of memory"},
                        {"detail", "The game ran out of memory (3072 MB). Give it more in Instance Settings."},
                        {"reportPath", fs::canonical(reports / "crash-a-client.txt").string()}}));

  // The log lies inside the instance but outside crash-reports, so it may not be named as a
  // report, although the command reads it by itself when there is none.
  const std::string outside = (world.instance / "logs" / "latest.log").string();
  testing::write_file(outside, "[main/INFO]: nothing\n");
  EXPECT_EQ(world.call("analyze_crash", {{"instanceId", "survival"}, {"reportPath", outside}}).error(),
            "The crash report \"" + outside + "\" is not in this instance's crash-reports folder");
  EXPECT_EQ(world.call("analyze_crash", {{"instanceId", "elsewhere"}}).error(), "No instance with id \"elsewhere\"");
}

// The log alone explains a damaged library; the library goes only while it
// is still the file the log saw, so an old log never costs a good download.
TEST(AnalyzeCrash, RemovesADamagedLibraryOnlyWhileItIsTheFileTheGameSaw) {
  World world;
  ASSERT_TRUE(world.call("create_instance",
                         {{"name", "Survival"}, {"version", "1.20.1"}, {"loader", "vanilla"}, {"id", "survival"}}));
  const fs::path jar = world.data / "libraries" / "com" / "example" / "core" / "1.0" / "core-1.0.jar";
  const fs::path log = world.instance / "logs" / "latest.log";
  // The first line names the damaged file and the cause line says what is wrong with it; the
  // explanation needs both the path and the reason.
  const std::string log_text = "Exception in thread \"main\" java.lang.module.FindException: Error reading module: " +
                               jar.string() + "\nCaused by: java.util.zip.ZipException: zip END header not found\n";

  // Downloaded again after the log was written: kept.
  testing::write_file(log, log_text);
  make_old(log);
  // The jar is written now while the log is two hours old, so the jar cannot be the file the log
  // complains about.
  testing::write_file(jar, "PK cut short");
  auto kept = world.call("analyze_crash", {{"instanceId", "survival"}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["cause"], "broken_file");
  EXPECT_EQ((*kept)["detail"], "core-1.0.jar is damaged; it will be downloaded again the next time you press Play.");
  EXPECT_EQ((*kept)["reportPath"], nullptr);
  EXPECT_TRUE(fs::exists(jar));

  // The file the game could not read: removed.
  make_old(jar);
  // The times are now the other way round: the jar is two hours old and the log is new, so the log
  // speaks of this very file. Writing the log again is what makes it newer.
  testing::write_file(log, log_text);
  // Analysing is not read-only: this call itself deletes the jar, so that it can be downloaded
  // again.
  ASSERT_TRUE(world.call("analyze_crash", {{"instanceId", "survival"}}));
  EXPECT_FALSE(fs::exists(jar));
}

TEST(CrashFiles, AReportIsOnlyReadFromTheInstancesOwnFolder) {
  testing::TempDir root;
  const fs::path instance = root.path() / "instance";
  const fs::path reports = instance / "crash-reports";
  testing::write_file(reports / "crash-1.txt", "report one");
  testing::write_file(root.path() / "secret.txt", "not a report");
  testing::write_file(instance / "options.txt", "not a report either");
  // The link lies in the right folder and has a fitting name, but its target is outside, so
  // checking the folder of the path alone would let it through.
  fs::create_symlink(root.path() / "secret.txt", reports / "crash-link.txt");
  fs::create_directories(reports / "nested");
  testing::write_file(reports / "nested" / "crash-2.txt", "too deep");

  struct Case {
    std::string path;
    bool read;
  };
  // What decides is where a path ends up, not how it is spelled. The third case leaves the folder
  // and comes back, so it is read; the fourth starts in the folder but ends beside it, so it is
  // not. Only files directly in the folder count, which rules out the nested one.
  const std::vector<Case> cases{
      {(reports / "crash-1.txt").string(), true},
      {"crash-reports/crash-1.txt", true},
      {"./crash-reports/../crash-reports/crash-1.txt", true},
      {"crash-reports/../options.txt", false},
      {(root.path() / "secret.txt").string(), false},
      {"crash-reports/crash-link.txt", false},
      {"crash-reports/nested/crash-2.txt", false},
      {"crash-reports/missing.txt", false},
      {"crash-reports", false},
  };
  for (const auto& c : cases) {
    auto report = launcher::read_crash_report(instance, c.path);
    EXPECT_EQ(report.has_value(), c.read) << c.path;
    if (report) {
      // All the readable paths lead to the same file, so any other text would mean that a wrong
      // file was opened.
      EXPECT_EQ(report->text, "report one");
    }
  }

  // The newest regular report of the run; links and older ones are passed over.
  make_old(reports / "crash-1.txt");
  testing::write_file(reports / "crash-3.txt", "report three");
  auto newest = launcher::newest_crash_report(instance);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->text, "report three");
  // The second argument is the earliest file time accepted. With a limit one hour ahead even the
  // report just written is too old.
  EXPECT_FALSE(launcher::newest_crash_report(instance, fs::file_time_type::clock::now() + std::chrono::hours(1)));
}

}  // namespace
}  // namespace emberwick
