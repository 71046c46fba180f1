// The accounts' tokens in a real Secret Service: a GNOME Keyring started and
// unlocked inside a D-Bus session of the test's own (see
// tests/support/auth_keyring_session.sh), never the machine's.
//
// Each CredentialStore test runs this same test program again inside such a
// session with one of the CredentialStoreInSession tests; those are disabled
// in ordinary runs because they need the session around them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/credential_store.hpp"
#include "run_program.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kAccess = "mc-access-7Qv3xLkP2w";
const std::string kRefresh = "M.C512_BAY.refresh-9Tz4nRb8";
const std::string kAccess2 = "mc-access-second-Hd81sq";
const std::string kRefresh2 = "M.C512_BAY.refresh-second-Kp02";
const std::string kOtherAccess = "mc-access-other-Ya55ve";

json invoke(const std::string& name, const json& args) {
  auto run = testing::run_program(EMBERWICK_INVOKE_PATH, {name, args.dump()});
  EXPECT_NE(run.out, "") << name << ": " << run.err;
  return run.out.empty() ? json() : json::parse(run.out);
}

// Runs the calls in one emberwick-invoke process and returns its answers.
std::vector<json> invoke_script(const std::vector<std::pair<std::string, json>>& calls) {
  std::string script;
  for (const auto& [name, args] : calls) script += json{{"cmd", name}, {"args", args}}.dump() + "\n";
  auto run = testing::run_program(EMBERWICK_INVOKE_PATH, {"--script"}, script);
  std::vector<json> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  EXPECT_EQ(answers.size(), calls.size()) << run.err;
  return answers;
}

// Every regular file under `root` that holds `secret` as plain bytes.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& secret) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

// Runs `inner_test` of this program inside a keyring session in `mode`.
testing::ProgramRun run_in_session(const fs::path& root, const std::string& mode, const std::string& inner_test) {
  const fs::path script = fs::path(EMBERWICK_TEST_FIXTURES).parent_path() / "support" / "auth_keyring_session.sh";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return testing::run_program("sh", {script.string(), root.string(), mode, "--", self.string(),
                                     "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=CredentialStoreInSession.DISABLED_" + inner_test});
}

void expect_session_passed(const testing::ProgramRun& run) {
  ASSERT_NE(run.exit_code, 97) << "a program the credential-store tests need is missing:\n" << run.err;
  ASSERT_NE(run.exit_code, 98) << "the test keyring did not start:\n" << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out << run.err;
}

TEST(CredentialStore, SavedTokensAreReadBackByANewProcessAndNeverWrittenInClearText) {
  testing::TempDir root;
  expect_session_passed(run_in_session(root.path(), "unlocked", "TokensOutliveTheProcess"));
  // The keyring wrote its (encrypted) file; no token lies anywhere in the
  // session's home, runtime or temporary folders in clear text.
  EXPECT_TRUE(fs::exists(root.path() / "home/.local/share/keyrings/login.keyring"));
  for (const std::string& secret : {kAccess, kRefresh, kAccess2, kRefresh2, kOtherAccess})
    EXPECT_EQ(files_holding(root.path(), secret), std::vector<fs::path>{}) << secret;
}

TEST(CredentialStore, AccountsReadAtTheSameMomentAllGetTheirTokens) {
  testing::TempDir root;
  expect_session_passed(run_in_session(root.path(), "unlocked", "ConcurrentReads"));
}

TEST(CredentialStore, ALockedKeyringIsRefusedAtOnceWithoutAPrompt) {
  testing::TempDir root;
  expect_session_passed(run_in_session(root.path(), "locked", "LockedKeyringIsRefused"));
}

TEST(CredentialStore, WithoutASecretServiceTheCommandsSaySoAndWriteNothing) {
  testing::TempDir root;
  expect_session_passed(run_in_session(root.path(), "none", "NoSecretService"));
  EXPECT_EQ(files_holding(root.path(), kAccess), std::vector<fs::path>{});
}

// ------------------------------------------------- run inside the session

bool inside_session() { return std::getenv("EMBERWICK_KEYRING_INSIDE") != nullptr; }

TEST(CredentialStoreInSession, DISABLED_TokensOutliveTheProcess) {
  ASSERT_TRUE(inside_session()) << "runs only inside auth_keyring_session.sh";
  const json ok_null = {{"ok", nullptr}};
  EXPECT_EQ(invoke_script({{"save_account_tokens", {{"uuid", "u-1"}, {"accessToken", kAccess}, {"refreshToken", kRefresh}}},
                           {"save_account_tokens", {{"uuid", "u-2"}, {"accessToken", kOtherAccess}, {"refreshToken", ""}}}}),
            (std::vector<json>{ok_null, ok_null}));

  // A second process reads what the first one saved. Saving again replaces
  // the entry; deleting removes only that account's, and deleting what is
  // not there is no failure.
  EXPECT_EQ(
      invoke_script({{"load_account_tokens", {{"uuid", "u-1"}}},
                     {"save_account_tokens", {{"uuid", "u-1"}, {"accessToken", kAccess2}, {"refreshToken", kRefresh2}}},
                     {"load_account_tokens", {{"uuid", "u-1"}}},
                     {"load_account_tokens", {{"uuid", "never-saved"}}},
                     {"delete_account_tokens", {{"uuid", "u-1"}}},
                     {"load_account_tokens", {{"uuid", "u-1"}}},
                     {"delete_account_tokens", {{"uuid", "u-1"}}},
                     {"load_account_tokens", {{"uuid", "u-2"}}},
                     {"save_account_tokens", {{"uuid", ""}, {"accessToken", "a"}, {"refreshToken", "r"}}}}),
      (std::vector<json>{{{"ok", {{"access_token", kAccess}, {"refresh_token", kRefresh}}}},
                         ok_null,
                         {{"ok", {{"access_token", kAccess2}, {"refresh_token", kRefresh2}}}},
                         ok_null,
                         ok_null,
                         ok_null,
                         ok_null,
                         {{"ok", {{"access_token", kOtherAccess}, {"refresh_token", ""}}}},
                         {{"error", "Invalid account id: it is empty"}}}));

  auto other = auth::read_account_tokens("u-2");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->has_value());
  EXPECT_EQ((*other)->access_token, kOtherAccess);
  EXPECT_FALSE(auth::read_account_tokens("u-1")->has_value());
}

// The page reads every account's tokens at start-up, each as its own task;
// the first reads of a process open the store's connection concurrently.
TEST(CredentialStoreInSession, DISABLED_ConcurrentReads) {
  ASSERT_TRUE(inside_session()) << "runs only inside auth_keyring_session.sh";
  const std::vector<std::string> ids{"u-1", "u-2", "u-3", "u-4"};
  std::vector<std::pair<std::string, json>> saves;
  for (const auto& id : ids)
    saves.push_back({"save_account_tokens", {{"uuid", id}, {"accessToken", "a-" + id}, {"refreshToken", "r-" + id}}});
  invoke_script(saves);

  std::vector<std::string> seen(ids.size());
  std::atomic<int> ready{0};
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < ids.size(); ++i)
    readers.emplace_back([&, i] {
      ++ready;
      while (ready < static_cast<int>(ids.size())) std::this_thread::yield();
      auto tokens = auth::read_account_tokens(ids[i]);
      seen[i] = !tokens ? tokens.error() : !*tokens ? "none" : (*tokens)->access_token;
    });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"a-u-1", "a-u-2", "a-u-3", "a-u-4"}));
}

TEST(CredentialStoreInSession, DISABLED_LockedKeyringIsRefused) {
  ASSERT_TRUE(inside_session()) << "runs only inside auth_keyring_session.sh";
  const json locked = {{"error", "The system credential store is locked. Unlock your keyring and try again."}};
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"save_account_tokens", {{"uuid", "u-1"}, {"accessToken", kAccess}, {"refreshToken", kRefresh}}},
           {"load_account_tokens", {{"uuid", "u-1"}}},
           {"delete_account_tokens", {{"uuid", "u-1"}}}}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(invoke(name, args), locked) << name;
    // Well inside the store's own time-out: no prompt was waited on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
  }
}

TEST(CredentialStoreInSession, DISABLED_NoSecretService) {
  ASSERT_TRUE(inside_session()) << "runs only inside auth_keyring_session.sh";
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"save_account_tokens", {{"uuid", "u-1"}, {"accessToken", kAccess}, {"refreshToken", kRefresh}}},
           {"load_account_tokens", {{"uuid", "u-1"}}},
           {"delete_account_tokens", {{"uuid", "u-1"}}}}) {
    const json answer = invoke(name, args);
    ASSERT_TRUE(answer.contains("error")) << name << ": " << answer;
    const std::string message = answer["error"];
    EXPECT_TRUE(message.starts_with("The system credential store (Secret Service) is not available: "))
        << name << ": " << message;
    EXPECT_NE(message.find("org.freedesktop.secrets"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace emberwick
