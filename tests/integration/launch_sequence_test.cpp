// The launch sequence against loopback services and the real Java runtime:
// what it fetches, the progress it reports, the command line the game really
// receives, the game's console lines, and where a launch stops when
// something is wrong.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/launch.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/fake_game.hpp"
#include "support/file_text.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/temp_home.hpp"
#include "support/text.hpp"
#include "support/tiny_java_game.hpp"
#include "support/zip_builder.hpp"
#include "support/sha1.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Progress = std::tuple<std::string, std::string, std::uint32_t>;

struct LaunchWorld {
  testing::TempHome home;
  testing::HttpServer server;
  testing::FakeGame game = testing::serve_tiny_java_game(server, {.asset_count = 8});
  Endpoints endpoints = [&] {
    Endpoints e = built_in_endpoints();
    game.apply_endpoints(e);
    e.fabric_meta = server.base_url();
    e.fabric_maven = server.base_url();
    return e;
  }();
  fs::path data = home.data_dir();
  fs::path instance = data / "instances" / "survival";

  static LaunchRequest request() {
    LaunchRequest r;
    r.instance_id = "survival";
    r.version = "1.20.1";
    r.loader = Loader::Vanilla;
    r.username = "Steve";
    r.access_token = "token.abc";
    r.uuid = "069a79f444e94726a5befca90e38aaf5";
    r.memory_mb = 128;
    return r;
  }

  // Serves the version document again after a test changed it, with the
  // manifest naming its new digest.
  void reserve_version() {
    game.version_file.bytes = game.version.dump();
    server.serve(game.version_file.url_path, game.version_file.bytes, "application/json");
    game.manifest["versions"][0]["sha1"] = sha1_hex(game.version_file.bytes);
    server.serve(game.manifest_file.url_path, game.manifest.dump(), "application/json");
  }
};

// Runs a launch and, when it started a game, waits until that game is
// reaped, so that no reader outlives the sink.
struct LaunchRun {
  testing::RecordingSink sink;
  Result<LaunchResult> result = fail("not run");
  std::vector<std::string> hooks;
  std::uint32_t started_pid = 0;
  // Members, so that the hooks stay valid for as long as the run lives.
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;

  explicit LaunchRun(LaunchWorld& world, const LaunchRequest& request = LaunchWorld::request(),
                     const PlatformProfile& platform = linux_profile()) {
    GameWatch watch;
    watch.started = [this](const RunningGame& game) {
      std::lock_guard lock(mutex);
      hooks.push_back("started");
      started_pid = game.pid;
    };
    watch.output_closed = [this] {
      std::lock_guard lock(mutex);
      hooks.push_back("output_closed");
    };
    watch.exited = [this](const RunningGame&) {
      std::lock_guard lock(mutex);
      hooks.push_back("exited");
    };
    watch.finished = [this] {
      std::lock_guard lock(mutex);
      hooks.push_back("finished");
      finished = true;
      changed.notify_all();
    };
    result = launch_minecraft(sink, world.endpoints, platform, request, watch);
    if (!result) return;
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return finished; })) << "the game did not end";
  }

  std::vector<Progress> progress() const {
    std::vector<Progress> out;
    for (const auto& [name, p] : sink.events())
      if (name == "download-progress") {
        EXPECT_EQ(p.at("total"), 10);
        out.emplace_back(p.at("stage"), p.at("message"), p.at("current"));
      }
    return out;
  }

  // The game's lines that start with `prefix`, in order, each preceded by
  // its level.
  Strings logs(const std::string& prefix = "") const {
    Strings out;
    for (const auto& [name, p] : sink.events())
      if (name == "game-log" && p.at("line").get<std::string>().starts_with(prefix))
        out.push_back(p.at("level").get<std::string>() + " " + p.at("line").get<std::string>());
    return out;
  }
};

std::string text(const fs::path& path) { return path_text(path); }

TEST(LaunchSequence, FirstLaunchFetchesEverythingStartsTheGameAndFollowsItsOutput) {
  LaunchWorld world;
  LaunchRun run(world);
  ASSERT_TRUE(run.result) << run.result.error();
  const std::uint32_t pid = *run.result->pid;
  const std::string pid_text = std::to_string(pid);
  EXPECT_EQ(run.result->to_json().dump(),
            "{\"success\":true,\"message\":\"Minecraft 1.20.1 launched (PID: " + pid_text + ")\",\"pid\":" +
                pid_text + "}");

  // 52 of the document's 88 libraries are for Linux.
  const std::vector<Progress> expected_progress{
      {"preparing", "Fetching version manifest...", 0},
      {"preparing", "Downloading version info...", 1},
      {"downloading", "Downloading Minecraft client...", 2},
      {"downloading", "Downloading libraries...", 3},
      {"downloading", "Libraries: 10/88", 3},
      {"downloading", "Libraries: 20/88", 3},
      {"downloading", "Libraries: 30/88", 3},
      {"downloading", "Libraries: 40/88", 3},
      {"downloading", "Libraries: 50/88", 3},
      {"downloading", "Downloading asset index...", 5},
      {"downloading", "Downloading 8 assets...", 6},
      {"downloading", "Assets: 8/8", 6},
      {"preparing", "Building launch configuration...", 8},
      {"launching", "Starting Minecraft...", 9},
      {"running", "Minecraft 1.20.1 is running (PID: " + pid_text + ")", 10},
  };
  EXPECT_EQ(run.progress(), expected_progress);

  // What the game itself received.
  const fs::path assets = world.data / "assets";
  Strings args;
  for (const auto& line : run.logs("arg:")) args.push_back(line.substr(std::string("info arg:").size()));
  EXPECT_EQ(args, (Strings{"--username", "Steve", "--version", "1.20.1", "--gameDir", text(world.instance),
                           "--assetsDir", text(assets), "--assetIndex", "5", "--uuid",
                           "069a79f444e94726a5befca90e38aaf5", "--accessToken", "token.abc", "--clientId", "",
                           "--xuid", "", "--userType", "msa", "--versionType", "release"}));
  const Strings props = run.logs("prop:");
  ASSERT_EQ(props.size(), 5u);
  Strings class_path;
  {
    std::string joined = props[0].substr(std::string("info prop:java.class.path=").size());
    for (std::size_t start = 0;;) {
      const auto colon = joined.find(':', start);
      class_path.push_back(joined.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  ASSERT_EQ(class_path.size(), 53u);
  EXPECT_EQ(class_path.front(),
            text(world.data / "libraries" / world.game.version["libraries"][1]["downloads"]["artifact"]["path"].get<std::string>()));
  EXPECT_EQ(class_path.back(), text(world.data / "versions" / "1.20.1.jar"));
  for (const auto& entry : class_path) EXPECT_GT(fs::file_size(entry), 0u) << entry;
  EXPECT_EQ(Strings(props.begin() + 1, props.end()),
            (Strings{"info prop:java.library.path=" + text(world.instance / "natives"),
                     "info prop:minecraft.launcher.brand=varnock-launcher",
                     "info prop:minecraft.launcher.version=0.1.0", "info prop:user.dir=" + text(world.instance)}));

  // Standard error, by level; "game-stopped" once, after the last of it.
  Strings errors;
  for (const auto& line : testing::kTinyGameErrorLines) errors.push_back(line);
  const Strings expected_errors{"warn " + errors[0], "error " + errors[1], "error " + errors[2], "info " + errors[3]};
  EXPECT_EQ(run.logs("["), Strings(expected_errors.begin(), expected_errors.begin() + 3));
  EXPECT_EQ(run.logs("plain"), Strings{expected_errors[3]});
  const auto events = run.sink.events();
  ASSERT_FALSE(events.empty());
  std::size_t stopped = 0, last_error_line = 0, stopped_at = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].first == "game-stopped") {
      ++stopped;
      stopped_at = i;
      EXPECT_TRUE(events[i].second.is_null());
    }
    if (events[i].first == "game-log" && events[i].second.at("line") == errors.back()) last_error_line = i;
  }
  EXPECT_EQ(stopped, 1u);
  EXPECT_GT(stopped_at, last_error_line);

  // The owner heard of the game in order, and the game was reaped.
  EXPECT_EQ(run.hooks, (Strings{"started", "output_closed", "exited", "finished"}));
  EXPECT_EQ(run.started_pid, pid);
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // The plain game never asks a loader's services.
  for (const auto& request : world.server.requests()) EXPECT_FALSE(request.path.starts_with("/v2/")) << request.path;
}

TEST(LaunchSequence, LaterLaunchesAskOnlyForTheManifestAndNeedIt) {
  LaunchWorld world;
  { LaunchRun first(world); ASSERT_TRUE(first.result) << first.result.error(); }

  // A changed document on the service does not replace the stored one.
  world.game.version["mainClass"] = "does.not.Exist";
  world.reserve_version();
  world.server.reset();
  {
    LaunchRun warm(world);
    ASSERT_TRUE(warm.result) << warm.result.error();
    Strings paths;
    for (const auto& request : world.server.requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, Strings{world.game.manifest_file.url_path});
    EXPECT_EQ(warm.logs("arg:--username").size(), 1u);
  }

  world.endpoints.version_manifest = "http://127.0.0.1:1";
  LaunchRun offline(world);
  ASSERT_FALSE(offline.result);
  EXPECT_TRUE(offline.result.error().starts_with("Failed to fetch version manifest: ")) << offline.result.error();
  EXPECT_EQ(offline.progress(), (std::vector<Progress>{{"preparing", "Fetching version manifest...", 0}}));
}

// A version document is trusted only once it is known whole: a fresh one
// must have the manifest's digest, and a stored one that does not read
// (kept from before that check) is fetched once more.
TEST(LaunchSequence, ABrokenVersionDocumentIsNeitherKeptNorTrusted) {
  {
    LaunchWorld world;
    // An error page answered with 200.
    world.server.serve(world.game.version_file.url_path, "<html>Service busy</html>", "text/html");
    LaunchRun run(world);
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(run.result.error().starts_with("Download failed " + world.game.version_file.url + ": SHA-1 mismatch"))
        << run.result.error();
    EXPECT_FALSE(fs::exists(world.data / "versions" / "1.20.1.json"));
  }
  {
    LaunchWorld world;
    fs::create_directories(world.data / "versions");
    const std::string cut = world.game.version_file.bytes.substr(0, 300);
    std::ofstream(world.data / "versions" / "1.20.1.json") << cut;
    LaunchRun run(world);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(testing::read_file(world.data / "versions" / "1.20.1.json"), world.game.version_file.bytes);
    EXPECT_EQ(world.server.requests_for(world.game.version_file.url_path).size(), 1u);

    // Once only: a document that the service itself serves broken fails
    // with the reader's message after one more try.
    std::ofstream(world.data / "versions" / "1.20.1.json") << cut;
    world.server.serve(world.game.version_file.url_path, cut, "application/json");
    world.game.manifest["versions"][0]["sha1"] = sha1_hex(cut);
    world.server.serve(world.game.manifest_file.url_path, world.game.manifest.dump(), "application/json");
    world.server.reset();
    LaunchRun broken(world);
    ASSERT_FALSE(broken.result);
    EXPECT_TRUE(broken.result.error().starts_with("Parse version JSON: ")) << broken.result.error();
    EXPECT_EQ(world.server.requests_for(world.game.version_file.url_path).size(), 1u);
  }
}

// Where a launch that cannot go on stops, and what it says.
TEST(LaunchSequence, FailuresEndTheLaunchWithTheirMessage) {
  {
    LaunchWorld world;
    // Stored files do not make a version the manifest does not list.
    fs::create_directories(world.data / "versions");
    std::ofstream(world.data / "versions" / "1.20.2.json") << world.game.version_file.bytes;
    auto request = LaunchWorld::request();
    request.version = "1.20.2";
    LaunchRun run(world, request);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Version 1.20.2 not found in manifest");
    EXPECT_EQ(run.progress().size(), 1u);
  }
  {
    LaunchWorld world;
    // The third Linux library's jar is missing on the service (the
    // document's first library is for macOS only), and so is a later one:
    // the jars are fetched at once, but the launch fails with the first
    // failure in document order, whichever came back first.
    const auto& libraries = world.game.version["libraries"];
    const std::string third = libraries[3]["downloads"]["artifact"]["path"];
    const std::string later = libraries[30]["downloads"]["artifact"]["path"];
    const auto* jar = world.game.library(third);
    ASSERT_NE(jar, nullptr);
    ASSERT_NE(world.game.library(later), nullptr);
    world.server.status(world.game.library(later)->url_path, 404);
    world.server.status(jar->url_path, 404);
    LaunchRun run(world);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "HTTP 404 Not Found for " + jar->url);
    EXPECT_EQ(std::get<1>(run.progress().back()), "Downloading libraries...");
  }
  {
    LaunchWorld world;
    // A document that points a library outside the libraries folder.
    world.game.version["libraries"][2]["downloads"]["artifact"]["path"] = "../../escaped.jar";
    world.reserve_version();
    LaunchRun run(world);
    ASSERT_FALSE(run.result);
    const std::string name = world.game.version["libraries"][2]["name"];
    EXPECT_EQ(run.result.error(),
              "Refused library " + emberwick::quoted(name) + ": its path leaves the libraries folder");
    EXPECT_FALSE(fs::exists(world.data / "escaped.jar"));
  }
  {
    LaunchWorld world;
    // A library with both its classes and a native jar; then a Java that
    // does not exist, found out only after everything was fetched.
    auto& library = world.game.version["libraries"][1];
    const std::string native_bytes = testing::make_zip({{"META-INF/MANIFEST.MF", "x"}, {"libtiny.so", "native"}});
    world.server.serve("/natives/tiny-natives-linux.jar", native_bytes);
    library["natives"] = {{"linux", "natives-linux"}};
    library["downloads"]["classifiers"] = {
        {"natives-linux",
         {{"path", "tiny/tiny-natives-linux.jar"},
          {"url", world.server.url("/natives/tiny-natives-linux.jar")},
          {"sha1", sha1_hex(native_bytes)},
          {"size", native_bytes.size()}}}};
    world.reserve_version();
    auto request = LaunchWorld::request();
    request.java_path = (world.home.path() / "no-such-java").string();
    LaunchRun run(world, request);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Failed to launch Minecraft: No such file or directory");
    EXPECT_EQ(std::get<1>(run.progress().back()), "Starting Minecraft...");
    EXPECT_EQ(testing::read_file(world.instance / "natives" / "libtiny.so"), "native");
    EXPECT_TRUE(fs::exists(world.data / "libraries" / library["downloads"]["artifact"]["path"].get<std::string>()));
    EXPECT_TRUE(run.hooks.empty());
  }
}

}  // namespace
}  // namespace emberwick::launcher

namespace emberwick::launcher {
namespace {

// With a Fabric loader, everything after the version document is fetched
// side by side, yet the page hears of it step by step as before; the
// loader's libraries go between the game's libraries and the client jar.
TEST(LaunchSequence, FilesAreFetchedSideBySideAndToldStepByStep) {
  LaunchWorld world;
  const std::string loader_jar = testing::make_zip({{"META-INF/MANIFEST.MF", "loader"}});
  world.server.serve("/maven/net/fabricmc/tiny-loader/1.0/tiny-loader-1.0.jar", loader_jar);
  const std::string profile_path = "/v2/versions/loader/1.20.1/0.15.0/profile/json";
  const nlohmann::json profile{
      {"mainClass", world.game.version["mainClass"]},
      {"libraries",
       {{{"name", "net.fabricmc:tiny-loader:1.0"}, {"url", world.server.url("/maven/")}, {"sha1", sha1_hex(loader_jar)}}}}};
  world.server.serve(profile_path, profile.dump(), "application/json");
  world.server.set_latency(20ms);
  auto request = LaunchWorld::request();
  request.loader = Loader::Fabric;
  request.loader_version = "0.15.0";
  {
    LaunchRun run(world, request);
    ASSERT_TRUE(run.result) << run.result.error();
    // Client jar, 52 libraries, the profile, its jar, the index and 8
    // objects were asked for in a few round trips, not one after another.
    EXPECT_GT(world.server.max_in_flight(), 30);
    Strings messages;
    for (const auto& progress : run.progress()) messages.push_back(std::get<1>(progress));
    const Strings middle(messages.begin() + 2, messages.begin() + 13);
    EXPECT_EQ(middle, (Strings{"Downloading Minecraft client...", "Downloading libraries...", "Libraries: 10/88",
                               "Libraries: 20/88", "Libraries: 30/88", "Libraries: 40/88", "Libraries: 50/88",
                               "Downloading Fabric loader...", "Downloading asset index...", "Downloading 8 assets...",
                               "Assets: 8/8"}));
    const auto props = run.logs("prop:java.class.path=");
    ASSERT_EQ(props.size(), 1u);
    const std::string loader_path = text(world.data / "libraries/net/fabricmc/tiny-loader/1.0/tiny-loader-1.0.jar");
    EXPECT_TRUE(props[0].ends_with(":" + loader_path + ":" + text(world.data / "versions" / "1.20.1.jar")))
        << props[0];
  }
  {
    // The profile is gone and a library is missing too: the library, which
    // a step-by-step launch meets first, gives the message, and nothing
    // after it is told.
    world.server.reset();
    world.server.status(profile_path, 404);
    fs::remove_all(world.data / "libraries");
    const std::string path = world.game.version["libraries"][5]["downloads"]["artifact"]["path"];
    world.server.status(world.game.library(path)->url_path, 404);
    LaunchRun run(world, request);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "HTTP 404 Not Found for " + world.game.library(path)->url);
    EXPECT_EQ(std::get<1>(run.progress().back()), "Downloading libraries...");
  }
}

}  // namespace
}  // namespace emberwick::launcher
