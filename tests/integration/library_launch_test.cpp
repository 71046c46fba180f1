// Launching an instance by its id: the account and its tokens come from the
// native side, the instance's own settings reach the game's command line,
// a chosen Java that cannot run is named with where it was chosen, and the
// play time of a game started without the page is booked all the same.
// The credential store is a real keyring in a D-Bus session of the test's
// own (tests/support/auth_keyring_session.sh).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "auth/credential_store.hpp"
#include "commands/shared.hpp"
#include "core/main_loop.hpp"
#include "run_program.hpp"
#include "support/file_text.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_java_game.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class Events final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    names_.push_back(std::string(name) + (payload.contains("instanceId") ? ":" + payload["instanceId"].get<std::string>() : ""));
    if (name == "game-log" || name == "download-progress" || name == "game-stopped") log_ += payload.dump() + "\n";
  }
  // What the game and the launch said, for a failure's message.
  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  bool saw(const std::string& name) {
    std::lock_guard lock(mutex_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::string log_;
};

struct Launcher {
  testing::TempHome home;
  testing::HttpServer server;
  testing::FakeGame game = testing::serve_tiny_java_game(server, {.asset_count = 2});
  SimpleMainLoop loop;
  Events events;
  std::optional<App> app;

  Launcher() {
    Endpoints endpoints = built_in_endpoints();
    game.apply_endpoints(endpoints);
    app.emplace(endpoints, events, loop);
  }

  Result<nlohmann::ordered_json> call(const std::string& name, json args) {
    std::optional<Result<nlohmann::ordered_json>> answer;
    app->dispatch(name, std::move(args), [&](Result<nlohmann::ordered_json> r) { answer = std::move(r); });
    loop.run_until([&] { return answer.has_value(); });
    return *answer;
  }

  library::Library& library() { return *app->shared().library; }
};

testing::ProgramRun run_in_session(const fs::path& root, const std::string& inner_test) {
  const fs::path script = fs::path(EMBERWICK_TEST_FIXTURES).parent_path() / "support" / "auth_keyring_session.sh";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return testing::run_program("sh", {script.string(), root.string(), "unlocked", "--", self.string(),
                                     "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=LibraryLaunchInSession.DISABLED_" + inner_test});
}

TEST(LibraryLaunch, AnInstanceStartsByIdWithItsOwnSettingsAndBooksItsPlayTime) {
  testing::TempDir root;
  const auto run = run_in_session(root.path(), "LaunchByIdWithTheInstanceSettings");
  ASSERT_NE(run.exit_code, 97) << "a program the credential-store tests need is missing:\n" << run.err;
  ASSERT_NE(run.exit_code, 98) << "the test keyring did not start:\n" << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out << run.err;
}

TEST(LibraryLaunch, WithoutAnAccountTheLaunchSaysSoAndTellsThePage) {
  Launcher l;
  auto made = l.call("create_instance", {{"name", "Survival"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
  ASSERT_TRUE(made) << made.error();
  const std::string id = (*made)["id"];
  auto launched = l.call("launch_instance", {{"instanceId", id}});
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "No account is signed in");
  EXPECT_TRUE(l.events.saw("launch-started:" + id));
  EXPECT_TRUE(l.events.saw("launch-failed:" + id));
  EXPECT_EQ(l.call("launch_instance", {{"instanceId", "nope"}}).error(), "No instance with id \"nope\"");
}

bool inside_session() { return std::getenv("EMBERWICK_KEYRING_INSIDE") != nullptr; }

// The game's command line as the system shows it. Java's launcher may start
// itself again at first, and while it does the system shows none: it is
// read until it names the main class.
std::string command_line_of(std::uint32_t pid) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    text = testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (text.find("net.minecraft.client.main.Main") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

TEST(LibraryLaunchInSession, DISABLED_LaunchByIdWithTheInstanceSettings) {
  ASSERT_TRUE(inside_session()) << "runs only inside auth_keyring_session.sh";
  Launcher l;
  auto made = l.call("create_instance", {{"name", "Survival"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
  ASSERT_TRUE(made) << made.error();
  const std::string id = (*made)["id"];

  // An account that is listed but whose tokens the store does not hold.
  ASSERT_TRUE(l.library().change_accounts([](library::AccountList& list) {
    library::upsert_account(list, {.uuid = "069a79f444e94726a5befca90e38aaf5", .username = "Alex",
                                   .expires_at = 4'102'444'800'000});
    list.active_id = "069a79f444e94726a5befca90e38aaf5";
  }));
  EXPECT_EQ(l.call("launch_instance", {{"instanceId", id}}).error(), "Sign in again to play as Alex");
  ASSERT_TRUE(auth::store_account_tokens("069a79f444e94726a5befca90e38aaf5", {"access.abc", "refresh.abc"}));

  // A chosen Java that is not there is named with where it was chosen.
  ASSERT_TRUE(l.call("update_instance", {{"instanceId", id}, {"settings", {{"javaPath", "/nowhere/bin/java"}}}}));
  EXPECT_EQ(l.call("launch_instance", {{"instanceId", id}}).error(),
            "Java not found at /nowhere/bin/java (set in Instance Settings)");
  ASSERT_TRUE(l.call("update_instance", {{"instanceId", id}, {"settings", {{"javaPath", nullptr}}}}));
  ASSERT_TRUE(l.call("save_settings", {{"settings", {{"defaultJavaPath", "/usr/bin/java"}, {"defaultRamMb", 2048}}}}));
  EXPECT_EQ(l.call("update_instance", {{"instanceId", id}, {"settings", {{"ram", 1}}}}).error(),
            "Unknown instance settings: ram");

  // The instance's memory and options win over the launcher's.
  ASSERT_TRUE(l.call("update_instance", {{"instanceId", id},
                                         {"settings", {{"ramMb", 768}, {"jvmArgs", "-Dtiny.wait=true"},
                                                       {"windowWidth", 1280}, {"windowHeight", 720}}}}));
  auto launched = l.call("launch_instance", {{"instanceId", id}});
  ASSERT_TRUE(launched) << launched.error();
  const auto pid = (*launched)["pid"].get<std::uint32_t>();
  const std::string command = command_line_of(pid);
  EXPECT_NE(command.find("-Xmx768m"), std::string::npos) << command << "\n" << l.events.log();
  EXPECT_NE(command.find("-Dtiny.wait=true"), std::string::npos) << command;
  EXPECT_NE(command.find("--width 1280 --height 720"), std::string::npos) << command;
  EXPECT_NE(command.find("access.abc"), std::string::npos) << "the stored token reaches the game";
  const auto started = l.library().instance(id)->last_played;
  ASSERT_NE(started, std::nullopt) << "booked at Play";

  // Played for more than five seconds: the time is booked when it ends.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(l.call("kill_instance", {{"instanceId", id}}));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (l.library().instance(id)->total_playtime == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(l.library().instance(id)->total_playtime, 6u);
  EXPECT_GE(*l.library().instance(id)->last_played, *started + 6000) << "booked again when the game ended";
}

}  // namespace
}  // namespace emberwick
