// The window shell's neutral half: the bridge's routing and answers, the
// permission set, events held until the page is ready, the plugins that do
// not need a window system, the embedded files and the compiled-in
// configuration.

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/shared.hpp"
#include "core/command_table.hpp"
#include "core/main_loop.hpp"
#include "core/raw_json.hpp"
#include "core/runtime.hpp"
#include "platform/profile.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"
#include "shell/security.hpp"

namespace emberwick::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Keeps what was run in two forms: the list shows how many scripts the events were batched into,
// while the joined text lets a test compare content and order without depending on the batching.
class RecordingScript final : public ScriptTarget {
 public:
  void run_script(const std::string& script) override {
    scripts.push_back(script);
    delivered += script;
  }
  std::vector<std::string> scripts;
  // Every script run so far, in order.
  std::string delivered;
};

// Each inner pair starts with a string, so the braces build a JSON object, the same shape as a
// capabilities document. Windows default to "*", which matches whatever label the bridge is given.
PermissionSet permissions_of(std::vector<std::string> granted, std::vector<std::string> windows = {"*"}) {
  auto set = PermissionSet::parse({{"windows", windows}, {"permissions", granted}});
  EXPECT_TRUE(set.has_value());
  return *set;
}

// A bridge with one sync and one async command and a "window" plugin whose
// operations record their calls.
struct BridgeFixture : ::testing::Test {
  // Declaration order matters here: events is built from main, and services from state, events,
  // main and runtime, so each must come after what it is built from.
  SimpleMainLoop main;
  PageEvents events{main};
  TaskRuntime runtime;
  SharedServices state;
  Services services{state, events, main, runtime, built_in_endpoints(), linux_profile()};
  CommandTable commands;
  PluginRegistry plugins;
  // One granted name, window.granted_only, has no operation behind it, and
  // window.set_always_on_top below has an operation but no grant. The routing test needs both gaps
  // to tell "not available" from "not allowed".
  PermissionSet permissions = permissions_of({"window.minimize", "window.is_maximized", "window.granted_only"});
  std::vector<std::string> operations_run;

  BridgeFixture() {
    commands.add({"echo_name", Kind::Sync, "string", {{"name", ArgType::String}},
                  [](const Args& a, Services&) -> Result<json> { return json(a.str("name")); }});
    // The async command fails on purpose, so the routing test sees an error text come back from a
    // command that does not run as a sync one.
    commands.add({"slow_fail", Kind::Async, "null", {},
                  [](const Args&, Services&) -> Result<json> { return fail("Slow failed: disk full"); }});
    // Hands over JSON that is already text instead of a built value; the routing test checks that
    // the page still receives an array and not a quoted string.
    commands.add({"kept_text", Kind::Sync, "unknown[]", {},
                  [](const Args&, Services&) -> Result<json> { return raw_json(R"([1,{"a":"\u00e9"}])"); }});
    // The literal is split because b is a hex digit: written together, "\xffb" would be read as
    // one escape. The lone 0xff byte is not valid UTF-8, so the answer has to be repaired before
    // it can be sent as JSON.
    commands.add({"bad_text", Kind::Sync, "string", {},
                  [](const Args&, Services&) -> Result<json> { return json(std::string("a\xff" "b")); }});
    Plugin window{"window", {}};
    // Records its run, which is how the tests tell an operation that was refused from one that ran
    // and had its answer replaced.
    window.operations["window.minimize"] = [this](const json&) -> Result<json> {
      operations_run.push_back("window.minimize");
      return json(nullptr);
    };
    window.operations["window.is_maximized"] = [](const json&) -> Result<json> { return json(true); };
    window.operations["window.set_always_on_top"] = [this](const json&) -> Result<json> {
      operations_run.push_back("window.set_always_on_top");
      return json(nullptr);
    };
    plugins.add(std::move(window));
  }
  // A destructor's body runs before the members are destroyed, so the runtime is shut down while
  // the loop, events and services its tasks may use still exist.
  ~BridgeFixture() override { runtime.shutdown(); }

  // Sends one message and waits for its single answer.
  json call(const json& message) {
    // Each call gets a bridge of its own that is gone when the call returns. Whatever has to last
    // between calls, such as the page being ready, must therefore live in the fixture's other
    // members.
    Bridge bridge(commands, services, permissions, plugins, events, "main");
    std::vector<std::string> answers;
    bridge.handle_message(message.dump(), [&](std::string text) { answers.push_back(std::move(text)); });
    // The loop has to be driven here because an async command's answer comes through it. An answer
    // already given inside handle_message satisfies the condition at once.
    main.run_until([&] { return !answers.empty(); }, 5s);
    main.run_until([] { return false; }, 20ms);  // a second answer would arrive here
    EXPECT_EQ(answers.size(), 1u);
    // With no answer the result is a null JSON value, so the caller's comparison fails normally
    // instead of reading the front of an empty vector.
    return answers.empty() ? json() : json::parse(answers.front());
  }
};

// Sends one message per route and compares the whole answer. Failures come back as ok false with
// the reason as the value, and the id is echoed in the type it was sent, a number or the string
// "k".
TEST_F(BridgeFixture, RoutesCommandsToTheDispatcherAndOperationsThroughThePermissionSet) {
  struct Case {
    json message;
    json expected;
  };
  const std::vector<Case> cases = {
      {{{"id", 1}, {"name", "echo_name"}, {"args", {{"name", "x\"y"}}}}, {{"id", 1}, {"ok", true}, {"value", "x\"y"}}},
      {{{"id", 2}, {"name", "echo_name"}, {"args", json::object()}},
       {{"id", 2}, {"ok", false}, {"value", "invalid args `name` for command `echo_name`: missing key"}}},
      {{{"id", 3}, {"name", "slow_fail"}}, {{"id", 3}, {"ok", false}, {"value", "Slow failed: disk full"}}},
      {{{"id", 4}, {"name", "download_resource_pack"}, {"args", json::object()}},
       {{"id", 4}, {"ok", false}, {"value", "Command download_resource_pack not found"}}},
      {{{"id", 5}, {"name", "window.is_maximized"}}, {{"id", 5}, {"ok", true}, {"value", true}}},
      // Implemented by the plugin, but not granted: refused before it runs.
      {{{"id", 6}, {"name", "window.set_always_on_top"}, {"args", {{"alwaysOnTop", true}}}},
       {{"id", 6}, {"ok", false}, {"value", "window.set_always_on_top is not allowed"}}},
      {{{"id", 7}, {"name", "window.granted_only"}}, {{"id", 7}, {"ok", false}, {"value", "window.granted_only is not available"}}},
      {{{"id", 8}, {"name", "bad_text"}}, {{"id", 8}, {"ok", true}, {"value", "a\xEF\xBF\xBD" "b"}}},
      // An answer kept ready as text reaches the page as the value it holds.
      {{{"id", "k"}, {"name", "kept_text"}}, {{"id", "k"}, {"ok", true}, {"value", {1, {{"a", "\u00e9"}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(call(c.message), c.expected);
  }
  // The refused window.set_always_on_top would have added its name here, so an empty list proves
  // that the permission check comes before the call. The granted window.minimize then shows that
  // the recording does work.
  EXPECT_TRUE(operations_run.empty());
  EXPECT_EQ(call({{"id", 9}, {"name", "window.minimize"}}), (json{{"id", 9}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(operations_run, std::vector<std::string>{"window.minimize"});
}

// The four texts fail at different steps: no JSON at all, JSON that is not an object, an object
// without a name, and a name that is not a string. The loop is not driven, so each answer has to
// be given before handle_message returns.
TEST_F(BridgeFixture, AnswersAMalformedMessageInsteadOfDroppingIt) {
  Bridge bridge(commands, services, permissions, plugins, events, "main");
  for (std::string text : {"not json", "[1,2]", R"({"id": 4})", R"({"id": 5, "name": 7})"}) {
    std::vector<std::string> answers;
    bridge.handle_message(text, [&](std::string t) { answers.push_back(std::move(t)); });
    ASSERT_EQ(answers.size(), 1u) << text;
    const json reply = json::parse(answers[0]);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["value"], "malformed bridge message");
  }
}

TEST_F(BridgeFixture, WorkerOperationsAnswerLaterWithoutHoldingTheMainThread) {
  // The operation waits until the test lets it go: were it run inside
  // handle_message, the call below would never return.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool open = false;
  std::thread::id ran_on;
  UpdaterOperations ops;
  // Waiting with a condition makes the order of events irrelevant: if the gate is already open
  // when the worker gets here, it does not sleep. The thread id is written before the answer is
  // sent and read by the test after that answer has arrived.
  ops.check = [&](const json&) -> Result<json> {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return open; });
    ran_on = std::this_thread::get_id();
    return json{{"version", "1.3.0"}};
  };
  ops.download_and_install = [](const json&) -> Result<json> { return fail("Update signature verification failed"); };
  plugins.add(updater_plugin(std::move(ops)));
  // The fixture's own set grants window operations alone, so without this replacement both updater
  // calls would be refused and the gate would not be reached.
  permissions = permissions_of({"updater.check", "updater.download_and_install"});
  Bridge bridge(commands, services, permissions, plugins, events, "main");

  // The vector has no lock, so the test relies on the callbacks running on the thread that drives
  // the main loop, the same one that reads the size in the conditions below.
  std::vector<std::string> answers;
  bridge.handle_message(R"({"id":1,"name":"updater.check","args":{}})", [&](std::string t) { answers.push_back(t); });
  bridge.handle_message(R"({"id":2,"name":"updater.download_and_install"})", [&](std::string t) { answers.push_back(t); });
  // The first call is still held at the gate, so an answer at this point can come from the second
  // call alone. It also shows that a blocked operation does not hold up the next one.
  main.run_until([&] { return answers.size() == 1; }, 5s);
  ASSERT_EQ(answers.size(), 1u) << "the second call answers while the first still waits";
  EXPECT_EQ(json::parse(answers[0]), (json{{"id", 2}, {"ok", false}, {"value", "Update signature verification failed"}}));
  {
    // The flag changes under the mutex, so the worker cannot check it, find it closed and then
    // miss the notification before it starts to sleep.
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_changed.notify_all();
  main.run_until([&] { return answers.size() == 2; }, 5s);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(json::parse(answers[1]), (json{{"id", 1}, {"ok", true}, {"value", {{"version", "1.3.0"}}}}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// The 20000 brackets are far beyond the limit of 512. The answer carries a null id although the
// text says 1, because a message refused for its depth is not parsed for its id either.
TEST_F(BridgeFixture, RefusesAMessageNestedTooDeepWithoutReadingIt) {
  Bridge bridge(commands, services, permissions, plugins, events, "main");
  const std::string text =
      R"({"id":1,"name":"echo_name","args":{"name":)" + std::string(20000, '[') + std::string(20000, ']') + "}}";
  std::vector<std::string> answers;
  bridge.handle_message(text, [&](std::string t) { answers.push_back(std::move(t)); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(json::parse(answers[0]),
            (json{{"id", nullptr}, {"ok", false}, {"value", "malformed bridge message: JSON nested deeper than 512 levels"}}));
}

// Follows one page through its life: events wait while it loads, go out in order when it reports
// ready, go straight through afterwards, and wait again once it is reset. Attaching a target is
// not enough to start delivery.
TEST_F(BridgeFixture, HoldsEventsUntilThePageIsReadyAndAgainAfterItReloads) {
  RecordingScript page;
  events.attach(&page);
  const std::string one = event_script("game-log", {{"level", "info"}, {"line", "one"}});
  const std::string stopped = event_script("game-stopped", nullptr);
  events.emit("game-log", {{"level", "info"}, {"line", "one"}});
  events.emit("game-stopped", nullptr);
  // The queue is filled by way of the main loop, so the loop has to run before the count can be
  // trusted. An empty script list then means that the events were held, not that they had yet to
  // arrive.
  main.run_until([&] { return events.queued() == 2; }, 5s);
  EXPECT_TRUE(page.scripts.empty());

  // The page reports ready with an ordinary bridge message named __ready, which is answered like a
  // command and releases what was queued.
  EXPECT_EQ(call({{"id", 0}, {"name", "__ready"}}), (json{{"id", 0}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(page.delivered, one + stopped);

  const std::string two = event_script("game-log", {{"level", "warn"}, {"line", "two"}});
  events.emit("game-log", {{"level", "warn"}, {"line", "two"}});
  main.run_until([&] { return page.delivered == one + stopped + two; }, 5s);
  EXPECT_EQ(page.delivered, one + stopped + two);

  // Stands for a reload: the new document has no listeners yet, so an event sent to it now would
  // be lost if it were not queued again.
  events.page_reset();
  events.emit("game-log", {{"level", "info"}, {"line", "three"}});
  main.run_until([&] { return events.queued() == 1; }, 5s);
  EXPECT_EQ(page.delivered, one + stopped + two);
  // Called directly and not followed by a run of the loop, so the held event has to be delivered
  // before page_ready returns.
  events.page_ready();
  EXPECT_EQ(page.delivered, one + stopped + two + event_script("game-log", {{"level", "info"}, {"line", "three"}}));
  // The page is a local and is destroyed before the fixture's events, which would otherwise be
  // left with a pointer to a dead target.
  events.attach(nullptr);
}

TEST_F(BridgeFixture, EventsEmittedWhileTheMainThreadIsBusyReachThePageAsOneScriptInOrder) {
  RecordingScript page;
  events.attach(&page);
  EXPECT_EQ(call({{"id", 0}, {"name", "__ready"}}), (json{{"id", 0}, {"ok", true}, {"value", nullptr}}));
  std::string expected;
  std::thread game([&] {
    for (int i = 0; i < 1000; ++i) {
      events.emit("game-log", {{"level", "info"}, {"line", "line " + std::to_string(i)}});
    }
  });
  // Joining before the loop runs makes the main thread look busy: the 1000 events are waiting by
  // the time it next turns to them, which is what makes the count of one script below certain and
  // not a matter of timing.
  game.join();
  for (int i = 0; i < 1000; ++i) expected += event_script("game-log", {{"level", "info"}, {"line", "line " + std::to_string(i)}});
  // Comparing sizes keeps the repeated condition cheap, and "at least" also ends the wait if too
  // much arrives. The exact comparison of content and order follows.
  main.run_until([&] { return page.delivered.size() >= expected.size(); }, 5s);
  EXPECT_EQ(page.delivered, expected);
  EXPECT_EQ(page.scripts.size(), 1u);
  events.attach(nullptr);
}

// The name and the payload both end up inside a script, so each is written as JSON. A quote in the
// name becomes \" and stays within its string instead of closing the call and starting another.
TEST(ShellEvents, EncodesEveryNameAndPayloadAsJson) {
  const std::string script = event_script("x\");alert(1);(\"", {{"line", "</script>\u2028\"\\"}});
  EXPECT_EQ(script, R"(window.__EMBERWICK_DELIVER__("x\");alert(1);(\"",{"line":"</script>)"
                    "\u2028"
                    R"(\"\\"});)");
  // Invalid UTF-8 from a game's output is replaced, not thrown.
  EXPECT_NE(event_script("game-log", {{"line", std::string("\xc3(")}}).find("\xEF\xBF\xBD"), std::string::npos);
}

// Names are matched whole: granting window.minimize does not grant window.minimize_all, which
// merely starts with it. A grant also holds just for the windows it lists, so the same operation
// is refused to a window labelled other.
TEST(ShellPermissions, GrantsOnlyListedOperationsToMatchingWindows) {
  const auto any = permissions_of({"window.minimize"});
  EXPECT_TRUE(any.check("window.minimize", "main").has_value());
  EXPECT_EQ(any.check("window.set_always_on_top", "main").error(), "window.set_always_on_top is not allowed");
  EXPECT_EQ(any.check("window.minimize_all", "main").error(), "window.minimize_all is not allowed");

  const auto only_main = permissions_of({"window.minimize"}, {"main"});
  EXPECT_TRUE(only_main.check("window.minimize", "main").has_value());
  EXPECT_FALSE(only_main.check("window.minimize", "other").has_value());

  // A set is refused as a whole when its permissions are missing, when a name has no plugin part
  // before a dot, or when an entry is not a string.
  for (const json& bad : {json{{"windows", {"*"}}}, json{{"windows", {"*"}}, {"permissions", {"minimize"}}},
                          json{{"windows", {"*"}}, {"permissions", {1}}}})
    EXPECT_FALSE(PermissionSet::parse(bad).has_value()) << bad.dump();
}

// Both lists have to be kept in step with the compiled-in document: dropping a grant named in the
// first list fails the first loop, and granting a name from the second fails the second.
TEST(ShellPermissions, CompiledInSetGrantsTheProductsOperationsAndNothingMore) {
  auto document = parse_json_text(built_in_capabilities_json(), "capabilities");
  ASSERT_TRUE(document.has_value());
  auto set = PermissionSet::parse(*document);
  ASSERT_TRUE(set.has_value());
  for (const char* granted :
       {"app.version", "app.name", "event.emit", "window.minimize", "window.maximize", "window.unmaximize",
        "window.is_maximized", "window.close", "window.hide", "window.show", "window.set_focus",
        "window.start_dragging", "window.internal_toggle_maximize", "webview.internal_toggle_devtools",
        "updater.check", "updater.download_and_install", "process.exit", "process.restart", "opener.open_url",
        "window.current_monitor", "window.available_monitors"})
    EXPECT_TRUE(set->check(granted, "main").has_value()) << granted;
  for (const char* refused : {"window.set_always_on_top", "window.set_fullscreen", "window.set_decorations",
                              "opener.open_path", "window.set_title", "process.kill"})
    EXPECT_FALSE(set->check(refused, "main").has_value()) << refused;
}

// The starter passed in records what would be launched, so no program runs. The address has to
// arrive as a single argument, unchanged, which keeps characters such as & and $(id) plain text
// instead of something a shell would act on.
TEST(ShellPlugins, OpenerHandsOnlyWebAddressesToThePlatformOpenerAsOneArgument) {
  std::vector<SpawnOptions> started;
  Plugin opener = opener_plugin(linux_profile(), [&](const SpawnOptions& o) -> Result<void> {
    started.push_back(o);
    return {};
  });
  auto& open = opener.operations.at("opener.open_url");
  // The second address shows that the scheme is compared without regard to case, while the text
  // handed on keeps its capitals.
  for (const char* url : {"https://modrinth.com/mod/x?a=1&b=$(id)", "HTTP://example.com/"}) {
    ASSERT_TRUE(open({{"url", url}}).has_value()) << url;
    EXPECT_EQ(started.back().program, "xdg-open");
    EXPECT_EQ(started.back().args, std::vector<std::string>{url});
  }
  // Besides other schemes and plain paths, the list holds an http address without a host, one with
  // a leading dash that a program could take for an option, and ones with a space or a line break.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://", "-https://x",
                          "https://a b", "https://x\n", "/usr/bin/xterm", "smb://host/share"}) {
    auto refused = open({{"url", url}});
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), std::string("Only http and https addresses can be opened: ") + url);
  }
  // The two accepted addresses account for both starts, so none of the refused ones got as far as
  // the starter.
  EXPECT_EQ(started.size(), 2u);
  EXPECT_FALSE(open(json::object()).has_value());

  // When the starter itself fails, its reason is kept and the address is put in front, so the page
  // can show what could not be opened.
  Plugin failing = opener_plugin(linux_profile(), [](const SpawnOptions&) -> Result<void> {
    return fail("No such file or directory");
  });
  EXPECT_EQ(failing.operations.at("opener.open_url")({{"url", "https://x.org"}}).error(),
            "Failed to open https://x.org: No such file or directory");
}

// A page's own events take the same path as native ones, through PageEvents and back as a script.
// The page must be marked ready first or they would be held. An event sent without a payload is
// delivered with null.
TEST(ShellPlugins, EventsFromThePageReachItsListenersLikeNativeOnes) {
  SimpleMainLoop main;
  PageEvents events(main);
  RecordingScript page;
  events.attach(&page);
  events.page_ready();
  Plugin plugin = event_plugin(events, "main");
  ASSERT_TRUE(plugin.operations.at("event.emit")({{"event", "ping"}, {"payload", {{"n", 1}}}}).has_value());
  ASSERT_TRUE(plugin.operations.at("event.emit_to")({{"target", "main"}, {"event", "ping"}}).has_value());
  EXPECT_EQ(plugin.operations.at("event.emit_to")({{"target", "other"}, {"event", "ping"}}).error(),
            "no window labelled other");
  // The event aimed at the unknown label adds nothing here: the expected text holds the two
  // accepted events in the order they were emitted.
  const std::string expected = event_script("ping", {{"n", 1}}) + event_script("ping", nullptr);
  main.run_until([&] { return page.delivered == expected; }, 5s);
  EXPECT_EQ(page.delivered, expected);
  events.attach(nullptr);
}

// Records what the window plugin asks of the window.
class FakeWindow final : public Window {
 public:
  // Holds one entry for each recorded request, in order. Tests compare it whole or by length to
  // show that a refused operation left the window alone.
  std::vector<std::string> log;
  bool maximized = false;
  std::vector<Monitor> screens;
  std::string label() const override { return "main"; }
  Size inner_size() const override { return {1100, 720}; }
  Size outer_size() const override { return {1100, 720}; }
  Position inner_position() const override { return {250, 140}; }
  Position outer_position() const override { return {250, 140}; }
  double scale_factor() const override { return 1.0; }
  std::string title() const override { return "Emberwick Launcher"; }
  std::string theme() const override { return "dark"; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return false; }
  bool is_focused() const override { return true; }
  bool is_visible() const override { return true; }
  bool is_decorated() const override { return false; }
  bool is_resizable() const override { return true; }
  bool is_fullscreen() const override { return false; }
  bool is_always_on_top() const override { return false; }
  // The current display is the last in the list and the primary is the first, so with two screens
  // a test can tell which of the two the plugin asked for.
  std::optional<Monitor> current_monitor() const override { return screens.empty() ? std::nullopt : std::optional(screens.back()); }
  std::optional<Monitor> primary_monitor() const override { return screens.empty() ? std::nullopt : std::optional(screens.front()); }
  std::vector<Monitor> available_monitors() const override { return screens; }
  void minimize() override { log.push_back("minimize"); }
  void maximize() override { log.push_back("maximize"), maximized = true; }
  void unmaximize() override { log.push_back("unmaximize"), maximized = false; }
  void close() override { log.push_back("close"); }
  void hide() override { log.push_back("hide"); }
  void show() override { log.push_back("show"); }
  void focus() override { log.push_back("focus"); }
  void center() override { log.push_back("center"); }
  void set_size(Size s) override { log.push_back("size " + std::to_string(s.width) + "x" + std::to_string(s.height)); }
  void set_position(Position p) override { log.push_back("at " + std::to_string(p.x) + "," + std::to_string(p.y)); }
  // Fails every time and logs nothing, so a test can check that the window's own reason reaches
  // the page.
  Result<void> start_dragging() override { return fail("the pointer's button is no longer held"); }
  Result<void> start_resize_dragging(ResizeEdge edge) override {
    log.push_back("resize " + std::to_string(static_cast<int>(edge)));
    return {};
  }
  void toggle_devtools() override { log.push_back("devtools"); }
  // What the next dialogs return; empty stands for a dialog closed without a choice. Each request
  // is kept in choices, including those that end without a path.
  std::optional<std::string> answer;
  std::vector<FileChoice> choices;
  std::optional<std::string> choose_path(const FileChoice& choice) override {
    choices.push_back(choice);
    return answer;
  }
  std::vector<std::string> dropped;
  // Hands the paths over and leaves an empty list behind in one step, so a second call finds
  // nothing.
  std::vector<std::string> take_dropped_paths() override { return std::exchange(dropped, {}); }
};

TEST(ShellPlugins, FileDialogsPassTheirKindTitleAndFiltersAndAnswerThePathOrNull) {
  FakeWindow window;
  Plugin plugin = dialog_plugin(window);
  auto run = [&](const std::string& name, const json& args) { return plugin.operations.at(name)(args); };
  const json mrpack = json::array({{{"name", "Modpacks"}, {"extensions", {"mrpack"}}}});

  window.answer = "/home/p/pack.mrpack";
  EXPECT_EQ(run("dialog.open", {{"title", "Import a modpack"}, {"filters", mrpack}}).value(), "/home/p/pack.mrpack");
  // From here on the dialogs are cancelled. That is a successful answer of null, not an error, and
  // the page has to tell the two apart.
  window.answer.reset();
  EXPECT_EQ(run("dialog.open", {{"title", "Choose a folder"}, {"directory", true}}).value(), json(nullptr));
  EXPECT_EQ(run("dialog.save", {{"title", "Export"}, {"defaultName", "Pack.mrpack"}, {"filters", mrpack}}).value(),
            json(nullptr));
  // The mode follows from the operation and its arguments: dialog.open alone gives Open, with
  // directory set it gives Folder, and dialog.save gives Save. The page's defaultName arrives as
  // the suggested name.
  ASSERT_EQ(window.choices.size(), 3u);
  EXPECT_EQ(window.choices[0].mode, FileChoice::Mode::Open);
  EXPECT_EQ(window.choices[0].title, "Import a modpack");
  ASSERT_EQ(window.choices[0].filters.size(), 1u);
  EXPECT_EQ(window.choices[0].filters[0].extensions, std::vector<std::string>{"mrpack"});
  EXPECT_EQ(window.choices[1].mode, FileChoice::Mode::Folder);
  EXPECT_EQ(window.choices[2].mode, FileChoice::Mode::Save);
  EXPECT_EQ(window.choices[2].suggested_name, "Pack.mrpack");

  // A filter that could widen its pattern never reaches the dialog.
  for (const json& filters : {json("mrpack"), json::array({{{"name", "All"}, {"extensions", {"*"}}}}),
                              json::array({{{"name", "Up"}, {"extensions", {"../x"}}}}), json::array({json(1)})})
    EXPECT_FALSE(run("dialog.open", {{"filters", filters}}).has_value()) << filters.dump();
  // Still the three from before: the bad filters were refused before a dialog was asked for.
  EXPECT_EQ(window.choices.size(), 3u);
}

TEST(ShellPlugins, WindowOperationsCheckTheirArgumentsAndToggleByTheWindowsState) {
  FakeWindow window;
  Plugin plugin = window_plugin(window);
  auto run = [&](const std::string& name, const json& args = json::object()) {
    return plugin.operations.at(name)(args);
  };
  EXPECT_EQ(run("window.inner_size").value(), (json{{"width", 1100}, {"height", 720}}));
  EXPECT_EQ(run("window.dropped_paths").value(), json::array());
  window.dropped = {"/home/p/Pack One.mrpack"};
  EXPECT_EQ(run("window.dropped_paths").value(), json::array({"/home/p/Pack One.mrpack"}));
  EXPECT_EQ(run("window.dropped_paths").value(), json::array()) << "a drop is answered once";
  // The fake starts out not maximized, so the first toggle maximizes it and the second, under the
  // other name, finds it maximized and restores it. The log below depends on both operations
  // reading the window's state instead of keeping their own.
  EXPECT_TRUE(run("window.toggle_maximize").has_value());
  EXPECT_TRUE(run("window.internal_toggle_maximize").has_value());
  EXPECT_TRUE(run("window.set_size", {{"width", 950}, {"height", 650}}).has_value());
  EXPECT_TRUE(run("window.start_resize_dragging", {{"direction", "SouthEast"}}).has_value());
  EXPECT_EQ(window.log, (std::vector<std::string>{"maximize", "unmaximize", "size 950x650",
                                                   "resize " + std::to_string(static_cast<int>(ResizeEdge::SouthEast))}));

  // 1e300 is a valid JSON number but no usable width, so it gets a different message from a value
  // that is not a number at all.
  EXPECT_EQ(run("window.set_size", {{"width", 1e300}, {"height", 600}}).error(), "argument `width` is out of range");
  EXPECT_EQ(run("window.set_size", {{"width", "wide"}, {"height", 600}}).error(), "missing number argument `width`");
  EXPECT_EQ(run("window.start_resize_dragging", {{"direction", "Up"}}).error(), "unknown resize direction Up");
  EXPECT_EQ(run("window.start_dragging").error(), "the pointer's button is no longer held");
  // The same four entries as before, so neither the bad sizes nor the unknown direction reached
  // the window.
  EXPECT_EQ(window.log.size(), 4u);
}

TEST(ShellPlugins, MonitorQueriesAnswerNullOrTheDisplaysInPhysicalPixels) {
  FakeWindow window;
  Plugin plugin = window_plugin(window);
  auto run = [&](const std::string& name) { return plugin.operations.at(name)(json::object()).value(); };
  // Without screens a question about one display answers null, while the list is an empty array,
  // so the page can loop over it without a check.
  EXPECT_EQ(run("window.current_monitor"), json(nullptr));
  EXPECT_EQ(run("window.available_monitors"), json::array());

  // The first screen has a scale of 2.0 and must still be reported as 3840 by 2160, not halved.
  // Its work area starts 64 pixels down and is 2160 - 64 = 2096 high. The second has no name,
  // which the page sees as null.
  window.screens = {{"DP-1", {0, 0}, {3840, 2160}, {0, 64}, {3840, 2096}, 2.0},
                    {std::nullopt, {3840, 0}, {1920, 1080}, {3840, 0}, {1920, 1080}, 1.0}};
  const json primary = run("window.primary_monitor");
  EXPECT_EQ(primary, (json{{"name", "DP-1"},
                           {"position", {{"x", 0}, {"y", 0}}},
                           {"size", {{"width", 3840}, {"height", 2160}}},
                           {"workArea", {{"position", {{"x", 0}, {"y", 64}}}, {"size", {{"width", 3840}, {"height", 2096}}}}},
                           {"scaleFactor", 2.0}}));
  EXPECT_EQ(run("window.current_monitor")["name"], json(nullptr));
  EXPECT_EQ(run("window.available_monitors").size(), 2u);
}

// Packs data the way the embedded files are stored. Adding 16 to the window bits makes zlib write
// a gzip header and trailer instead of its own. The buffer is sized from deflateBound, so a single
// deflate call with Z_FINISH can write the whole stream, and is then cut to the length used.
std::string gzip(const std::string& data) {
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(ShellAssets, ServesTheIndexForTheRootAndDecompressesWhatWasEmbedded) {
  // The long run of one letter packs to a small fraction of its size, so decompression has to
  // produce far more than the packed length suggests.
  const std::string page = "<!doctype html><title>Emberwick Launcher</title>" + std::string(100000, 'x');
  const std::string packed_page = gzip(page);
  const std::string packed_script = gzip("console.log(1)");
  // Half of a valid stream: the header is fine but the end is missing, so the damage shows only
  // while unpacking.
  const std::string damaged = packed_page.substr(0, packed_page.size() / 2);
  // The table points into the packed strings without copying them, so they have to stay alive and
  // unchanged as long as it is used.
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const EmbeddedAsset assets[] = {
      {"index.html", "text/html", bytes(packed_page), packed_page.size()},
      {"assets/index-1a.js", "text/javascript", bytes(packed_script), packed_script.size()},
      {"broken.css", "text/css", bytes(damaged), damaged.size()},
  };
  // The root and the empty path both mean the index, and the leading slash is optional. The result
  // is compared by address, since find_asset returns an entry of the table itself.
  for (const char* path : {"/", "", "/index.html", "index.html"}) EXPECT_EQ(find_asset(assets, path), &assets[0]) << path;
  EXPECT_EQ(find_asset(assets, "/assets/index-1a.js"), &assets[1]);
  // Names must match exactly: a folder is not a file, ".." is not resolved, and capitals matter.
  for (const char* path : {"/missing.js", "/assets", "/../index.html", "/INDEX.HTML"})
    EXPECT_EQ(find_asset(assets, path), nullptr) << path;
  EXPECT_EQ(decompress(assets[0]).value(), page);
  EXPECT_EQ(decompress(assets[1]).value(), "console.log(1)");
  EXPECT_EQ(decompress(assets[2]).error(), "embedded file broken.css is damaged");
}

TEST(ShellConfiguration, CompiledInWindowAndIdentityAreTheProducts) {
  auto document = parse_json_text(built_in_shell_json(), "shell");
  ASSERT_TRUE(document.has_value());
  auto config = parse_shell_config(*document);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->product_name, "Emberwick Launcher");
  EXPECT_EQ(config->version, "1.2.2");
  // The version in the document has to equal the one the build defines. A release therefore
  // changes both, along with the literal above and the user-visible identity checks if they move
  // too.
  EXPECT_EQ(config->version, EMBERWICK_VERSION);
  EXPECT_EQ(config->identifier, "net.emberwick.launcher");
  const auto& w = config->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Emberwick Launcher");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1100, 720));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(900, 600));
  EXPECT_TRUE(w.center && w.resizable && w.visible && w.focus && w.shadow);
  EXPECT_FALSE(w.decorations || w.fullscreen || w.maximized || w.always_on_top);
  EXPECT_EQ(config->updater.endpoint_paths, std::vector<std::string>{"/releases/latest.json"});
  EXPECT_EQ(config->updater.windows_install_mode, "passive");

  // A copy of the valid document with one change, so the refusal can be due to nothing but the
  // width of 800 against the minimum of 900.
  json smaller_than_minimum = *document;
  smaller_than_minimum["window"]["width"] = 800;
  EXPECT_FALSE(parse_shell_config(smaller_than_minimum).has_value());
}

// One value contains text shaped like the script's own markers. Finding the endpoints' JSON
// unchanged in the result shows that filling in the app's identity did not also replace the @APP@
// inside that value.
TEST(ShellBridgeScript, CarriesEndpointsAndIdentityAsJsonWhateverTheyContain) {
  json endpoints = {{"player_heads", "http://127.0.0.1:1"}, {"tricky", "@APP@ </script> \"x\""}};
  json app = {{"name", "Emberwick Launcher"}, {"version", "1.2.2"}};
  const std::string script = bridge_script(endpoints, app);
  EXPECT_NE(script.find(endpoints.dump()), std::string::npos);
  EXPECT_NE(script.find("Object.freeze(" + app.dump() + ")"), std::string::npos);
  EXPECT_EQ(script.find("@ENDPOINTS@"), std::string::npos);
  // The script and the native side have to use the same handler name, or the page's messages would
  // go nowhere.
  EXPECT_NE(script.find(std::string("messageHandlers.") + kMessageHandler), std::string::npos);
}

TEST(ShellSecurity, PolicyLimitsScriptsToTheAppButNotPicturesOrData) {
  const std::string policy = content_security_policy();
  // The semicolon is part of the search: it shows that 'self' is the last source listed, where a
  // search without it would also accept a longer list.
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  for (const char* directive : {"img-src 'self' * data: blob:", "connect-src 'self' *", "media-src 'self' *",
                                "style-src 'self' 'unsafe-inline'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  EXPECT_NE(content_security_policy(true).find("script-src 'self' 'unsafe-eval';"), std::string::npos);
}

// The scheme, host and port must match the start address while the path and query may differ.
// Comparing prefixes would not do: localhost.evil.example starts with localhost, and port 14200
// starts with 1420. With an empty start address nothing counts as the launcher's own page.
TEST(ShellSecurity, OnlyTheLaunchersOwnSiteCountsAsItsPage) {
  const struct {
    const char* url;
    const char* start;
    bool own;
  } cases[] = {
      {"app://localhost/index.html", "app://localhost/index.html", true},
      {"app://localhost/", "app://localhost/index.html", true},
      {"app://localhost?x=1", "app://localhost/index.html", true},
      {"app://localhost.evil.example/index.html", "app://localhost/index.html", false},
      {"app://other/index.html", "app://localhost/index.html", false},
      {"https://localhost/index.html", "app://localhost/index.html", false},
      {"about:blank", "app://localhost/index.html", false},
      {"", "app://localhost/index.html", false},
      {"http://localhost:1420/", "http://localhost:1420/index.html", true},
      {"http://localhost:14200/", "http://localhost:1420/index.html", false},
      {"http://localhost/", "http://localhost:1420/index.html", false},
      {"app://localhost/index.html", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.url, c.start), c.own) << c.url << " vs " << c.start;
}

// The refusal is a static call, so it needs no bridge, and it answers before returning. The id is
// read from the message itself so that the page can settle the call it is waiting on.
TEST(ShellBridge, RefusedMessageIsAnsweredWithItsIdAndTheReason) {
  std::string answer;
  Bridge::refuse_message(R"({"id":9,"name":"get_data_dir","args":{}})", [&](std::string a) { answer = a; }, "no");
  EXPECT_EQ(json::parse(answer), (json{{"id", 9}, {"ok", false}, {"value", "no"}}));
}

}  // namespace
}  // namespace emberwick::shell
