// How a call's arguments are decoded and how every call is answered once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/registry.hpp"
#include "commands/shared.hpp"
#include "core/dispatcher.hpp"
#include "core/main_loop.hpp"

namespace emberwick {
namespace {

using nlohmann::json;

// Checks how a command call travels: dispatch looks the name up in the table, decodes the
// arguments against the command's row, runs the body and hands one result to the reply callback. A
// Sync command does all of this before dispatch returns. An Async body runs on a worker and its
// answer waits for the main loop, so those tests have to turn h.loop with run_until. The decoding
// tests call decode_args directly and need no Harness, which supplies the loop, workers, services
// and table for the others.
class NullEvents final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// A command that takes one argument of every type and echoes them back.
Command echo_command(Kind kind = Kind::Sync) {
  // The order of the rows matters: arguments are checked from top to bottom and the first bad one
  // is reported, so text has to stay first for the tests that expect its name in the error.
  return {.name = "echo",
          .kind = kind,
          .args = {{"text", ArgType::String},
                   {"maybe", ArgType::OptionalString},
                   {"flag", ArgType::Bool},
                   {"count", ArgType::U32},
                   {"data", ArgType::Bytes},
                   {"record", ArgType::Object},
                   {"extra", ArgType::OptionalObject},
                   {"items", ArgType::OptionalList}},
          .body = [](const Args& a, Services&) -> Result<json> {
            return json{{"text", a.str("text")},
                        {"maybe", a.opt("maybe") ? json(*a.opt("maybe")) : json(nullptr)},
                        {"flag", a.flag("flag")},
                        {"count", a.u32("count")},
                        {"data", a.bytes("data")}};
          }};
}

// A complete call that decodes without error; the tests spoil or remove single keys. The data
// array holds 0 and 255, the smallest and largest values a byte can take.
json valid_args() {
  return {{"text", "t"}, {"maybe", "m"}, {"flag", true}, {"count", 7}, {"data", {0, 255}},
          {"record", {{"a", 1}}}, {"extra", {{"b", 2}}}, {"items", {1}}};
}

struct DecodeCase {
  const char* what;
  json patch;           // merged over the valid arguments
  const char* removed;  // a key to leave out, or null
  // The key the error message must name, which may differ from the one the row changes when
  // several are bad.
  const char* failing_key;  // null when the call must succeed
};

class DecodeArgs : public ::testing::TestWithParam<DecodeCase> {};

// Each row starts from the valid arguments, applies its change and checks either that the call
// decodes or which key is blamed. The last row breaks flag and count and removes text; the error
// names text, since it comes first in the command's row.
TEST_P(DecodeArgs, RefusesTheFirstBadKeyOrAcceptsTheCall) {
  const auto& c = GetParam();
  json args = valid_args();
  // A number, string or array in the patch replaces the old value whole, so patching data with 1
  // and 256 leaves nothing of the original array.
  args.merge_patch(c.patch);
  if (c.removed) args.erase(c.removed);
  auto decoded = decode_args(echo_command(), args);
  if (c.failing_key == nullptr) {
    // The streamed text is evaluated only if the check fails, so error() is not called on a result
    // that holds a value.
    EXPECT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error();
    return;
  }
  ASSERT_FALSE(decoded.has_value()) << c.what;
  const std::string prefix = std::string("invalid args `") + c.failing_key + "` for command `echo`: ";
  EXPECT_TRUE(decoded.error().starts_with(prefix)) << c.what << ": " << decoded.error();
  // The exact description is left open; the test asks only that some text follows the prefix.
  EXPECT_GT(decoded.error().size(), prefix.size()) << "a description follows the prefix";
}

// The number rows sit on the edges: 4294967295 is the largest 32-bit value and is accepted, while
// one more is refused. 2.0 is refused too, although it is a whole number, because it is stored as
// a floating-point value. Bytes follow the same pattern around 0 and 255.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeArgs,
    ::testing::Values(
        DecodeCase{"all valid", json::object(), nullptr, nullptr},
        DecodeCase{"optional null", {{"maybe", nullptr}}, nullptr, nullptr},
        DecodeCase{"optional missing", json::object(), "maybe", nullptr},
        DecodeCase{"largest u32", {{"count", 4294967295ULL}}, nullptr, nullptr},
        DecodeCase{"zero u32", {{"count", 0}}, nullptr, nullptr},
        DecodeCase{"empty byte array", {{"data", json::array()}}, nullptr, nullptr},
        DecodeCase{"string missing", json::object(), "text", "text"},
        DecodeCase{"string given a number", {{"text", 3}}, nullptr, "text"},
        DecodeCase{"string given null", {{"text", nullptr}}, nullptr, "text"},
        DecodeCase{"optional given a number", {{"maybe", 1}}, nullptr, "maybe"},
        DecodeCase{"bool given a string", {{"flag", "true"}}, nullptr, "flag"},
        DecodeCase{"bool missing", json::object(), "flag", "flag"},
        DecodeCase{"u32 minus one", {{"count", -1}}, nullptr, "count"},
        DecodeCase{"u32 too large", {{"count", 4294967296ULL}}, nullptr, "count"},
        DecodeCase{"u32 fraction", {{"count", 1.5}}, nullptr, "count"},
        DecodeCase{"u32 as float", {{"count", 2.0}}, nullptr, "count"},
        DecodeCase{"u32 as string", {{"count", "7"}}, nullptr, "count"},
        DecodeCase{"bytes given a string", {{"data", "abc"}}, nullptr, "data"},
        DecodeCase{"bytes over 255", {{"data", {1, 256}}}, nullptr, "data"},
        DecodeCase{"bytes negative", {{"data", {-1}}}, nullptr, "data"},
        DecodeCase{"bytes fraction", {{"data", {0.5}}}, nullptr, "data"},
        DecodeCase{"object given a list", {{"record", {1}}}, nullptr, "record"},
        DecodeCase{"object missing", json::object(), "record", "record"},
        DecodeCase{"optional object missing", json::object(), "extra", nullptr},
        DecodeCase{"optional object given a string", {{"extra", "b"}}, nullptr, "extra"},
        DecodeCase{"optional list missing", json::object(), "items", nullptr},
        DecodeCase{"optional list given an object", {{"items", {{"x", 1}}}}, nullptr, "items"},
        DecodeCase{"first bad key in row order wins", {{"flag", 1}, {"count", -1}}, "text", "text"}));

// An array has no keys to look up, so the error falls on the first row, as if that argument were
// the bad one.
TEST(DecodeArgs, ArgumentsThatAreNotAnObjectNameTheFirstKey) {
  auto decoded = decode_args(echo_command(), json::array());
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().starts_with("invalid args `text` for command `echo`: ")) << decoded.error();
}

TEST(DecodeArgs, KeepsTheDecodedValues) {
  auto decoded = decode_args(echo_command(), valid_args());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->u32("count"), 7u);
  EXPECT_EQ(decoded->bytes("data"), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(*decoded->opt("maybe"), "m");
  EXPECT_EQ(decoded->object("record"), (json{{"a", 1}}));
  // Lists are read through the same accessor as objects.
  EXPECT_EQ(decoded->object("items"), json::array({1}));
  json without = valid_args();
  without.erase("extra");
  // A missing optional object reads as JSON null, so a body can ask for it without checking first.
  // The decoded result is a temporary, which lives until the end of this statement.
  EXPECT_EQ(decode_args(echo_command(), without)->object("extra"), nullptr);
}

// Members are built in the order they are declared. services is made from state, events, loop and
// runtime, so it has to stay below them.
struct Harness {
  SimpleMainLoop loop;
  NullEvents events;
  TaskRuntime runtime;
  SharedServices state;
  Services services{state, events, loop, runtime, built_in_endpoints(), current_profile()};
  CommandTable table;
};

TEST(Dispatch, UnknownNameIsNotFound) {
  Harness h;
  std::vector<Result<json>> answers;
  dispatch(h.table, h.services, "download_resource_pack", json::object(),
           [&](Result<json> r) { answers.push_back(std::move(r)); });
  // The loop is never turned in this test, so the answer for an unknown name has to arrive before
  // dispatch returns.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), "Command download_resource_pack not found");
}

// Records the thread inside the body and turns no loop. Both the count and the thread id are
// checked straight after dispatch, so an answer that was merely queued would fail the test.
TEST(Dispatch, SyncCommandRunsOnTheCallingThreadBeforeReturning) {
  Harness h;
  std::thread::id ran_on;
  h.table.add({.name = "where", .kind = Kind::Sync, .args = {},
               .body = [&](const Args&, Services&) -> Result<json> {
                 ran_on = std::this_thread::get_id();
                 return nullptr;
               }});
  int answered = 0;
  dispatch(h.table, h.services, "where", json::object(), [&](Result<json> r) {
    EXPECT_TRUE(r.has_value());
    ++answered;
  });
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Dispatch, BadArgumentsStopTheCallBeforeTheBodyRuns) {
  Harness h;
  bool ran = false;
  // An Async command is used so that the refusal is also checked on the path where a body would
  // run on a worker.
  auto command = echo_command(Kind::Async);
  command.body = [&](const Args&, Services&) -> Result<json> {
    ran = true;
    return nullptr;
  };
  h.table.add(command);
  std::optional<Result<json>> answer;
  // The text argument has the wrong type and the others are missing; the first row decides the
  // message.
  dispatch(h.table, h.services, "echo", json{{"text", 1}}, [&](Result<json> r) { answer = r; });
  // Waits for the answer before looking at ran. Checked earlier, the flag could be false just
  // because a worker had not started yet.
  ASSERT_TRUE(h.loop.run_until([&] { return answer.has_value(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(answer->error().starts_with("invalid args `text` for command `echo`: "));
}

TEST(Dispatch, AsyncCommandsRunOnWorkersAndAnswerOnTheMainThreadOnce) {
  Harness h;
  std::atomic<int> body_runs = 0;
  // Atomic because the bodies read it on workers while the callbacks raise it on the main thread.
  // The answers vector needs no such care, as the callbacks that fill it run on the main thread.
  std::atomic<int> answered = 0;
  h.table.add({.name = "slow", .kind = Kind::Async, .args = {{"n", ArgType::U32}},
               .body = [&](const Args& a, Services&) -> Result<json> {
                 ++body_runs;
                 // Call n waits until the later calls have been answered,
                 // which only works when all three run at once.
                 const int n = static_cast<int>(a.u32("n"));
                 // A time limit, so that a runtime with too few workers fails the order checks
                 // below instead of hanging the test.
                 const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                 // Call 2 waits for 0 answers and finishes at once, call 1 waits for 1 and call 0
                 // for 2. The answers therefore arrive as 2, 1, 0, the reverse of the order in
                 // which the calls were made.
                 while (answered.load() != 2 - n && std::chrono::steady_clock::now() < give_up)
                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 // One of the three fails, so the test also sees an error travel back from a
                 // worker, and to the right call: it is the middle answer.
                 if (n == 1) return fail("one failed");
                 return json(n);
               }});
  const auto main_id = std::this_thread::get_id();
  std::vector<std::pair<int, Result<json>>> answers;
  for (int n = 0; n < 3; ++n)
    dispatch(h.table, h.services, "slow", json{{"n", n}}, [&, n](Result<json> r) {
      EXPECT_EQ(std::this_thread::get_id(), main_id);
      answers.emplace_back(n, std::move(r));
      ++answered;
    });
  // Even if a body has already finished, its answer stays queued until the loop runs below.
  EXPECT_TRUE(answers.empty()) << "async calls answer later, from the main loop";
  ASSERT_TRUE(h.loop.run_until([&] { return answers.size() == 3; }, std::chrono::seconds(5)));
  EXPECT_EQ(body_runs, 3);
  EXPECT_EQ(answers[0].first, 2);
  EXPECT_EQ(answers[2].first, 0);
  EXPECT_EQ(answers[1].second.error(), "one failed");
  // Nothing else arrives afterwards.
  EXPECT_FALSE(h.loop.run_until([&] { return answers.size() > 3; }, std::chrono::milliseconds(100)));
}

// The body throws while parsing broken JSON. The exception must not leave dispatch; the caller
// gets its message as an ordinary error.
TEST(Dispatch, AnExceptionInABodyBecomesItsMessage) {
  Harness h;
  h.table.add({.name = "throws", .kind = Kind::Sync, .args = {},
               .body = [](const Args&, Services&) -> Result<json> { return json::parse("{oops"); }});
  std::optional<Result<json>> answer;
  dispatch(h.table, h.services, "throws", json::object(), [&](Result<json> r) { answer = r; });
  // Checks that an answer came and that it is an error before the next line reads the message.
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_NE(answer->error().find("parse error"), std::string::npos) << answer->error();
}

// Looks up real commands in the launcher's own table. One row is checked in full, including the
// order of its keys, because that order decides which bad argument gets reported.
TEST(CommandTable, TheLauncherRegistersEachCommandOnceWithItsRow) {
  const auto table = make_command_table();
  const auto* toggle = table.find("toggle_mod_file");
  // find gives a null pointer for an unknown name, so this has to stop the test before the row is
  // read.
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->kind, Kind::Sync);
  ASSERT_EQ(toggle->args.size(), 3u);
  EXPECT_EQ(toggle->args[0].key, "instanceId");
  EXPECT_EQ(toggle->args[1].key, "fileName");
  EXPECT_EQ(toggle->args[2].key, "enable");
  for (const char* name : {"get_data_dir", "open_mods_folder", "open_resourcepacks_folder", "delete_mod_file"})
    EXPECT_NE(table.find(name), nullptr) << name;
  EXPECT_EQ(table.find("Get_Data_Dir"), nullptr) << "names are case-sensitive";
}

}  // namespace
}  // namespace emberwick

namespace emberwick {
namespace {

// The body returns ordered_json, which keeps keys in insertion order. Had the record passed
// through plain json on its way to the reply, the keys would come out sorted as file_name,
// message, success.
TEST(Dispatch, RecordsKeepTheKeyOrderTheyDefine) {
  Harness h;
  h.table.add({.name = "record", .kind = Kind::Sync, .args = {},
               .body = [](const Args&, Services&) -> Result<nlohmann::ordered_json> {
                 return nlohmann::ordered_json{{"success", true}, {"message", "m"}, {"file_name", "f"}};
               }});
  // Stays empty if no reply comes, so the comparison below also catches a missing answer.
  std::string dumped;
  dispatch(h.table, h.services, "record", json::object(),
           [&](Result<nlohmann::ordered_json> r) { dumped = r->dump(); });
  EXPECT_EQ(dumped, R"({"success":true,"message":"m","file_name":"f"})");
}

}  // namespace
}  // namespace emberwick
