#pragma once
// Shell plugins: named groups of operations the page can call through the
// bridge as "area.operation" (for example "window.minimize"). Every call is
// checked against the permission set before it reaches an operation here.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/profile.hpp"
#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace emberwick::shell {

using Operation = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

struct Plugin {
  std::string name;
  // Keyed by the operation's full name, "area.operation".
  std::map<std::string, Operation, std::less<>> operations;
  // Operations that wait on the network or the disk. The bridge runs them
  // on a worker and answers when they end, so the window stays responsive;
  // they must be safe to run from any thread.
  std::set<std::string, std::less<>> on_worker{};
};

class PluginRegistry {
 public:
  void add(Plugin plugin);
  const Operation* find(std::string_view operation) const;
  bool runs_on_worker(std::string_view operation) const { return on_worker_.contains(operation); }
  // Plugin names in the order they were added.
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::vector<std::string> order_;
  std::map<std::string, Operation, std::less<>> operations_;
  std::set<std::string, std::less<>> on_worker_;
};

// Starts a program whose outcome nobody waits for.
using Starter = std::function<Result<void>(const SpawnOptions&)>;
Result<void> start_detached(const SpawnOptions& options);

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;
};

// "opener.open_url": hands an http or https address, as one argument, to the
// platform's opener. Any other scheme is refused: the page must not be able
// to open files or run handlers through it.
Plugin opener_plugin(const PlatformProfile& platform, Starter start = start_detached);
// The self-updater's operations, each answering the page's JSON.
struct UpdaterOperations {
  // null, or {"version", "current_version", "body", "date"}.
  Operation check;
  // null once done (also when there was nothing to do).
  Operation download;
  Operation install;
  Operation download_and_install;
};
// "updater.check", "updater.download", "updater.install",
// "updater.download_and_install", all run on a worker.
Plugin updater_plugin(UpdaterOperations operations);
// "process.exit" {code?}, "process.restart".
Plugin process_plugin(ProcessControl& process);
// "app.name", "app.version", "app.identifier", "app.bundle_type", "app.shell_version".
Plugin app_plugin(AppInfo info);
// "event.emit" {event, payload?}, "event.emit_to" {target, event, payload?}:
// the page's own events, delivered like native ones to every listener.
Plugin event_plugin(PageEvents& events, std::string window_label);
// Window queries and actions; see window_plugin's table in plugins.cpp.
Plugin window_plugin(Window& window);
// "webview.get_all_webviews", "webview.position", "webview.size",
// "webview.internal_toggle_devtools".
Plugin webview_plugin(Window& window);

// "dialog.open" {title, directory?, filters?} and "dialog.save" {title,
// defaultName?, filters?}: a desktop file dialog, answered with the chosen
// path or null. `filters` is a list of {name, extensions}.
Plugin dialog_plugin(Window& window);

// True for an absolute http or https address without spaces or control
// characters.
bool is_web_address(std::string_view url);

}  // namespace emberwick::shell
