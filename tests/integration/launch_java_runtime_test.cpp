// The Java a launch starts, on real disks and against a loopback runtime
// list: installed Java found from its release file without running it, the
// publisher's runtime fetched (raw and LZMA files, links, executables) when
// nothing installed fits, and a runtime that is tampered with, cut short or
// linked outside its folder refused without a trace.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/java_runtime.hpp"
#include "launcher/launch.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/fake_game.hpp"
#include "support/fake_java_runtime.hpp"
#include "support/file_text.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_java_game.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const fs::path kJdk17 = "/usr/lib/jvm/java-17-openjdk-amd64";
const JavaNeed kNeed17{"java-runtime-gamma", 17, "1.20.1"};

// This machine's profile without its system Java folders, so that only
// what a test puts in place can be found.
PlatformProfile bare_profile() {
  PlatformProfile platform = linux_profile();
  platform.java_home_patterns.clear();
  return platform;
}

// Runs one launch and waits until its game is reaped.
struct GameRun {
  testing::RecordingSink sink;
  Result<LaunchResult> result = fail("not run");
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;

  GameRun(const Endpoints& endpoints, const PlatformProfile& platform, const LaunchRequest& request) {
    GameWatch watch;
    watch.finished = [this] {
      std::lock_guard lock(mutex);
      finished = true;
      changed.notify_all();
    };
    result = launch_minecraft(sink, endpoints, platform, request, watch);
    if (!result) return;
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return finished; })) << "the game did not end";
  }

  std::optional<std::string> java_home() const {
    for (const auto& [name, payload] : sink.events())
      if (name == "game-log" && payload.at("line").get<std::string>().starts_with("home:"))
        return payload.at("line").get<std::string>().substr(5);
    return std::nullopt;
  }
};

TEST(JavaRuntime, ALaunchWithNoFittingJavaFetchesTheRuntimeAndTheNextLaunchAsksForNothing) {
  ASSERT_TRUE(fs::exists(kJdk17 / "release")) << "this test builds its runtime from " << kJdk17;
  testing::TempHome home;
  testing::HttpServer game_server;
  testing::FakeGame game = testing::serve_tiny_java_game(game_server, {.asset_count = 2});
  // A version made for Java 21, on a machine whose only Java is 17. The
  // runtime served as Java 21 is this machine's JDK 17 under another name,
  // which runs the test's game all the same.
  game.version["javaVersion"] = {{"component", "java-runtime-delta"}, {"majorVersion", 21}};
  const std::string document = game.version.dump();
  game_server.serve(game.version_file.url_path, document, "application/json");
  game.manifest["versions"][0]["sha1"] = sha1_hex(document);
  game_server.serve(game.manifest_file.url_path, game.manifest.dump(), "application/json");
  testing::FakeRuntimeSpec spec = testing::runtime_from_jdk(kJdk17);
  spec.component = "java-runtime-delta";
  const std::string release = "JAVA_VERSION=\"21.0.3\"\n";
  for (auto& file : spec.files)
    if (file.path == "release") {
      file.bytes = release;
      file.source.reset();
    }
  testing::HttpServer runtime_server;
  const testing::FakeRuntime runtime = testing::serve_fake_runtime(runtime_server, spec);
  Endpoints endpoints = built_in_endpoints();
  game.apply_endpoints(endpoints);
  endpoints.java_runtimes = runtime_server.base_url();
  const PlatformProfile platform = bare_profile();
  // Java 17 in JAVA_HOME, nothing else anywhere the launcher looks.
  testing::ScopedEnv no_path("PATH", "/nonexistent");
  testing::ScopedEnv java_home("JAVA_HOME", kJdk17.c_str());

  LaunchRequest request;
  request.instance_id = "survival";
  request.version = game.version_id;
  request.username = "Steve";
  request.uuid = "069a79f444e94726a5befca90e38aaf5";
  request.access_token = "token";
  request.memory_mb = 128;
  request.jvm_args = "-Dtiny.javaHome=true";
  const fs::path runtimes = home.data_dir() / "runtimes";
  const fs::path installed = runtimes / "java-runtime-delta";

  GameRun first(endpoints, platform, request);
  ASSERT_TRUE(first.result) << first.result.error();
  ASSERT_TRUE(first.java_home());
  EXPECT_TRUE(fs::equivalent(*first.java_home(), installed)) << *first.java_home();

  // The runtime's progress sits between the client jar and the libraries.
  const Strings messages = first.sink.progress_messages();
  const auto client = std::find(messages.begin(), messages.end(), "Downloading Minecraft client...");
  const auto libraries = std::find(messages.begin(), messages.end(), "Downloading libraries...");
  ASSERT_TRUE(client != messages.end() && libraries != messages.end());
  const Strings java_messages(client + 1, libraries);
  const std::size_t files = runtime.routes.size();
  ASSERT_GE(java_messages.size(), 2u);
  EXPECT_EQ(java_messages.front(), "Java 21 runtime: 0/" + std::to_string(files) + " files");
  EXPECT_EQ(java_messages.back(), "Java 21 runtime: " + std::to_string(files) + "/" + std::to_string(files) + " files");
  for (const auto& [name, payload] : first.sink.events())
    if (name == "download-progress" && payload.at("message").get<std::string>().starts_with("Java "))
      EXPECT_EQ(payload.at("stage"), "downloading");

  // What landed: files as the JDK has them, executables, the list's link,
  // and nothing else beside the runtime.
  EXPECT_EQ(testing::read_file(installed / "release"), release);
  EXPECT_EQ(fs::file_size(installed / "lib" / "modules"), fs::file_size(kJdk17 / "lib" / "modules"));
  EXPECT_EQ(testing::read_file(installed / "lib" / "jvm.cfg"), testing::read_file(kJdk17 / "lib" / "jvm.cfg"));
  EXPECT_EQ(::access((installed / "bin" / "java").c_str(), X_OK), 0);
  EXPECT_NE(::access((installed / "lib" / "libjava.so").c_str(), X_OK), 0);
  EXPECT_EQ(fs::read_symlink(installed / "lib" / "server" / "libjsig.so"), "../libjsig.so");
  Strings beside;
  for (const auto& entry : fs::directory_iterator(runtimes)) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, Strings{"java-runtime-delta"});

  // The next launch finds it and asks the runtime host nothing at all; its
  // progress is that of any launch with its Java in place.
  runtime_server.reset();
  GameRun second(endpoints, platform, request);
  ASSERT_TRUE(second.result) << second.result.error();
  EXPECT_EQ(runtime_server.request_count(), 0u);
  ASSERT_TRUE(second.java_home());
  EXPECT_TRUE(fs::equivalent(*second.java_home(), installed));
  for (const auto& message : second.sink.progress_messages()) EXPECT_FALSE(message.starts_with("Java ")) << message;
}

// A small runtime whose "java" is a script; enough to watch an install.
testing::FakeRuntimeSpec small_runtime() {
  testing::FakeRuntimeSpec spec;
  spec.directories = {"bin", "lib"};
  spec.files = {{"release", "JAVA_VERSION=\"17.0.9\"\n", std::nullopt, false, true},
                {"bin/java", "#!/bin/sh\nexit 0\n", std::nullopt, true, true},
                {"lib/data.bin", std::string(64 * 1024, 'd'), std::nullopt, false, false}};
  spec.links = {{"bin/java-again", "java"}};
  return spec;
}

// Serves other content as bin/java's packed form, with the list naming the
// packed bytes' digest, so that only the unpacked content can tell.
void repack(testing::HttpServer& server, testing::FakeRuntime& runtime, const std::string& content) {
  const std::string packed = testing::lzma_pack(content);
  server.serve(runtime.file("bin/java").url_path, packed);
  auto& lzma = runtime.manifest["files"]["bin/java"]["downloads"]["lzma"];
  lzma["sha1"] = sha1_hex(packed);
  lzma["size"] = packed.size();
  runtime.reserve_manifest(server);
}

TEST(JavaRuntime, ATamperedCutShortOrEscapingRuntimeIsRefusedAndNeverUsed) {
  const std::string prefix = "Minecraft 1.20.1 needs Java 17. None was found and it could not be downloaded: ";
  struct Case {
    const char* name;
    std::function<void(testing::HttpServer&, testing::FakeRuntime&)> fault;
    std::string error;  // after the prefix; "..." ends a prefix of it
  };
  const std::vector<Case> cases{
      {"a raw file with other bytes",
       [](auto& server, auto& runtime) { server.serve(runtime.file("lib/data.bin").url_path, "other bytes"); },
       "Java runtime java-runtime-gamma: lib/data.bin: Download failed http..."},
      {"a packed file that unpacks to other bytes",
       [](auto& server, auto& runtime) { repack(server, runtime, "#!/bin/sh\nexit 1\n"); },
       "Java runtime java-runtime-gamma: bin/java: SHA-1 mismatch after unpacking its LZMA download (expected " +
           sha1_hex("#!/bin/sh\nexit 0\n") + ", got " + sha1_hex("#!/bin/sh\nexit 1\n") + ")"},
      {"a packed file that unpacks to more than the list says",
       [](auto& server, auto& runtime) { repack(server, runtime, std::string(1 << 20, 'z')); },
       "Java runtime java-runtime-gamma: bin/java: unpacking failed: more than the 17 bytes the list announces"},
      {"a link that leaves the folder",
       [](auto& server, auto& runtime) {
         runtime.manifest["files"]["lib/escape"] = {{"type", "link"}, {"target", "../../outside"}};
         runtime.reserve_manifest(server);
       },
       "Java runtime java-runtime-gamma: its file list: link lib/escape points outside the runtime folder "
       "(../../outside)"},
      {"a download cut short",
       [](auto& server, auto& runtime) {
         server.short_body(runtime.file("lib/data.bin").url_path, std::string(64 * 1024, 'd'), 1000);
       },
       "Java runtime java-runtime-gamma: lib/data.bin: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::HttpServer server;
    testing::FakeRuntime runtime = testing::serve_fake_runtime(server, small_runtime());
    c.fault(server, runtime);
    const RuntimeSource source{runtime.list_url, "linux", dir.path() / "runtimes", {.max_retries = 0}};
    JavaPlaces places;
    places.runtime_home = source.runtimes_folder / "java-runtime-gamma";
    auto chosen = ensure_java_from(kNeed17, places, source, bare_profile(), {});
    ASSERT_FALSE(chosen) << chosen->string();
    std::string expected = prefix + c.error;
    if (expected.ends_with("...")) {
      expected.resize(expected.size() - 3);
      EXPECT_TRUE(chosen.error().starts_with(expected)) << chosen.error();
    } else {
      EXPECT_EQ(chosen.error().substr(0, expected.size()), expected);
    }
    // Nothing was left for a later launch to pick up.
    EXPECT_TRUE(!fs::exists(source.runtimes_folder) || fs::is_empty(source.runtimes_folder));
    EXPECT_TRUE(find_installed_java(places, bare_profile()).empty());
  }
}

// A Java home whose "java" leaves a mark when it is run.
void make_home(const fs::path& home, const std::string& version, const fs::path& marks) {
  testing::write_file(home / "release", "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"" + version + "\"\n");
  testing::write_file(home / "bin" / "java", "#!/bin/sh\ntouch '" + (marks / "ran").string() + "'\n");
  fs::permissions(home / "bin" / "java", fs::perms::owner_all);
}

TEST(JavaRuntime, InstalledJavaIsFoundInOrderFromReleaseFilesWithoutRunningIt) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  const fs::path runtimes = root / "data" / "runtimes";
  make_home(runtimes / "java-runtime-gamma", "17.0.9", root);
  make_home(root / "java-home", "21.0.2", root);
  make_home(root / "jvm" / "b-jdk8", "1.8.0_402", root);
  make_home(root / "jvm" / "a-jdk25", "25", root);
  fs::create_directories(root / "jvm" / "not-a-jdk");
  // The PATH's java is a chain of links into a home, as alternatives make it.
  make_home(root / "opt" / "jdk22", "22.0.1", root);
  fs::create_directories(root / "bin");
  fs::create_symlink(root / "alternatives-java", root / "bin" / "java");
  fs::create_symlink(root / "opt" / "jdk22" / "bin" / "java", root / "alternatives-java");

  PlatformProfile platform = bare_profile();
  platform.java_home_patterns = {(root / "jvm" / "*").string()};
  JavaPlaces places;
  places.runtime_home = runtimes / "java-runtime-gamma";
  places.java_home = root / "java-home";
  places.system_homes = expand_java_home_pattern(platform.java_home_patterns[0]);
  places.path_folders = {root / "empty", root / "bin"};

  Strings found;
  for (const auto& java : find_installed_java(places, platform))
    found.push_back(std::to_string(static_cast<int>(java.source)) + " " + java.program.lexically_relative(root).string() +
                    " " + std::to_string(java.major));
  EXPECT_EQ(found, (Strings{"0 data/runtimes/java-runtime-gamma/bin/java 17", "1 java-home/bin/java 21",
                            "2 jvm/a-jdk25/bin/java 25", "2 jvm/b-jdk8/bin/java 8", "3 opt/jdk22/bin/java 22"}));

  // Without the network, a need nothing meets exactly takes the closest
  // newer Java; a stale temporary folder of a killed download is never it.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  make_home(runtimes / (".java-runtime-delta.part-" + std::to_string(gone) + "-abcdef"), "20.0.1", root);
  places.runtime_home = runtimes / "java-runtime-delta";
  const RuntimeSource offline{"http://127.0.0.1:1/all.json", "linux", runtimes, {.max_retries = 0}};
  auto chosen = ensure_java_from({"java-runtime-delta", 20, "1.20.5"}, places, offline, platform, {});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->lexically_relative(root), "java-home/bin/java");
  auto none = ensure_java_from({"java-runtime-epsilon", 26, "2.0"}, places, offline, platform, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Minecraft 2.0 needs Java 26. None was found and it could not be downloaded: "
                                       "Java runtime java-runtime-epsilon: Download failed http://127.0.0.1:1/all.json: "))
      << none.error();
  EXPECT_FALSE(fs::exists(root / "ran")) << "a Java was started to ask its version";
}

}  // namespace
}  // namespace emberwick::launcher
