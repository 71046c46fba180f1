// emberwick-invoke as a user or a script drives it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "run_program.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

// Starts the emberwick-invoke program and judges it from outside, by its output, its exit code and
// the files it leaves. A single command answers with one line of JSON holding ok or error; with
// --script, JSON lines on standard input are answered in turn by the same process. Exit code 1
// goes with a command that was answered with an error, 2 with a call that could not be read as
// one.
const std::string kInvoke = EMBERWICK_INVOKE_PATH;

TEST(Invoke, UnknownCommandAnswersNotFoundAndExitsOne) {
  testing::TempHome home;
  auto run = run_program(kInvoke, {"nope", "{}"});
  EXPECT_EQ(run.out, "{\"error\":\"Command nope not found\"}\n");
  EXPECT_EQ(run.exit_code, 1);
}

TEST(Invoke, AWronglyNamedKeyIsRefusedForTheKeyTheCommandExpects) {
  testing::TempHome home;
  // The command takes enable, but the arguments give enabled. The answer names the key that is
  // missing, not the one left over.
  auto run = run_program(kInvoke, {"toggle_mod_file", R"({"instanceId":"a","fileName":"x.jar","enabled":true})"});
  EXPECT_EQ(run.exit_code, 1);
  auto answer = nlohmann::json::parse(run.out);
  EXPECT_TRUE(answer.at("error").get<std::string>().starts_with(
      "invalid args `enable` for command `toggle_mod_file`: "))
      << run.out;
}

// A loader's name is read where it comes in: an instance or a launch with
// a loader no launch could start is refused with the names it could use.
TEST(Invoke, AnUnknownLoaderIsRefusedWhereItComesIn) {
  testing::TempHome home;
  const std::string refusal =
      "{\"error\":\"Unknown mod loader \\\"rift\\\" (choose vanilla, fabric, quilt, forge or neoforge)\"}\n";
  auto made = run_program(kInvoke, {"create_instance", R"({"name":"Old","version":"1.14.4","loader":"rift"})"});
  EXPECT_EQ(made.out, refusal);
  // No instance "a" was ever made in this home, yet the loader is what gets refused, so the answer
  // does not depend on the instance being there.
  auto launched = run_program(kInvoke, {"launch_game", R"({"instanceId":"a","version":"1.14.4","loader":"rift",
      "username":"Steve","accessToken":"t","uuid":"u","ramMb":1024})"});
  EXPECT_EQ(launched.out, refusal);
  EXPECT_FALSE(fs::exists(home.data_dir() / "instances"));
}

TEST(Invoke, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"get_data_dir"}, {"get_data_dir", "{not json"}, {"--bogus"}}) {
    auto run = run_program(kInvoke, args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "");
  }
}

TEST(Invoke, ListsItsCommands) {
  auto run = run_program(kInvoke, {"--list"});
  EXPECT_EQ(run.exit_code, 0);
  // The newline after each name pins the end of the output line, so a longer command name that
  // merely starts the same does not match.
  for (const char* name : {"get_data_dir\n", "open_mods_folder\n", "open_resourcepacks_folder\n",
                           "toggle_mod_file\n", "delete_mod_file\n"})
    EXPECT_NE(run.out.find(name), std::string::npos) << name;
}

TEST(Invoke, AScriptRunsSeveralCallsInOrderInOneProcess) {
  testing::TempHome home;
  const auto mods = home.data_dir() / "instances" / "i" / "mods";
  fs::create_directories(mods);
  std::ofstream(mods / "a.jar") << "a";
  // Seven lines, one of them blank: the blank line gets no answer and the text that is not JSON
  // gets an error, so six answers come back.
  const std::string script =
      R"({"cmd":"get_data_dir","args":{}})" "\n"
      R"({"cmd":"toggle_mod_file","args":{"instanceId":"i","fileName":"a.jar","enable":false}})" "\n"
      "\n"
      R"({"cmd":"nope","args":{}})" "\n"
      "not json\n"
      R"({"cmd":"delete_mod_file","args":{"instanceId":"i","fileName":"a.jar"}})" "\n"
      R"({"cmd":"toggle_mod_file","args":{"instanceId":"i","fileName":"../a.jar","enable":true}})" "\n";
  auto run = run_program(kInvoke, {"--script"}, script);
  EXPECT_EQ(run.exit_code, 0);
  std::vector<nlohmann::json> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(answers.size(), 6u) << run.out;
  EXPECT_EQ(answers[0], (nlohmann::json{{"ok", home.data_dir().string()}}));
  EXPECT_EQ(answers[1], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(answers[2], (nlohmann::json{{"error", "Command nope not found"}}));
  EXPECT_TRUE(answers[3].contains("error"));
  // The second call disabled a.jar, yet the delete still finds it under its plain name; the last
  // check allows neither a.jar nor a.jar.disabled to remain.
  EXPECT_EQ(answers[4], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(answers[5].at("error").get<std::string>().starts_with("Invalid file name ")) << answers[5];
  EXPECT_FALSE(fs::exists(mods / "a.jar") || fs::exists(mods / "a.jar.disabled"));
}

TEST(Invoke, ProgramsItStartsNeverWriteToItsStandardOutput) {
  testing::TempHome home;
  // A stand-in for the system's opener that is noisy on its standard output.
  testing::TempDir bin;
  const auto opener = bin.path() / "xdg-open";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is run. The file it creates in the folder it is given shows that the opener ran.
  std::ofstream(opener) << "#!/bin/sh\necho OPENER-SAYS-HELLO\ntouch \"$1/opened\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  // The fake opener's folder comes first and so hides a real xdg-open; the rest of PATH stays, so
  // that touch is still found.
  const std::string path = bin.path().string() + ":" + std::getenv("PATH");
  testing::ScopedEnv env("PATH", path.c_str());

  auto run = run_program(kInvoke, {"open_mods_folder", R"({"instanceId":"i"})"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "{\"ok\":null}\n");
  // The opener outlives the command; its line ends up on standard error, if
  // anywhere, once it has run.
  const auto marker = home.data_dir() / "instances" / "i" / "opened";
  // Waits up to 500 times 10 ms, about 5 seconds, and stops as soon as the file appears.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
}

// Arguments nested far deeper than any command takes are refused before
// they are read; the script goes on with its next line.
TEST(Invoke, ArgumentsNestedTooDeepAreRefusedAndTheScriptGoesOn) {
  testing::TempHome home;
  // The brackets are balanced, so depth is the only thing wrong: 12000 levels against the 512
  // named in the answer.
  const std::string deep = std::string(12000, '[') + std::string(12000, ']');
  const std::string script = R"({"cmd":"get_data_dir","args":{"x":)" + deep + "}}\n" +
                             R"({"cmd":"get_data_dir","args":{}})" + "\n";
  auto run = run_program(kInvoke, {"--script"}, script);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"error\":\"JSON nested deeper than 512 levels\"}\n{\"ok\":" +
                         nlohmann::json(home.data_dir().string()).dump() + "}\n");

  // Given on the command line, the same depth is a usage error with its message on standard error,
  // while the script above answered it as one failed call and still exited with 0.
  auto single = run_program(kInvoke, {"get_data_dir", deep});
  EXPECT_EQ(single.exit_code, 2);
  EXPECT_NE(single.err.find("JSON nested deeper than 512 levels"), std::string::npos) << single.err;
}

}  // namespace
}  // namespace emberwick
