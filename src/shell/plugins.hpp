#pragma once
// Shell plugins: named groups of operations the page can call through the
// bridge as "area.operation" (for example "window.minimize"). Every call is
// checked against the permission set before it reaches an operation here.

#include <functional>
#include <map>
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
};

class PluginRegistry {
 public:
  void add(Plugin plugin);
  const Operation* find(std::string_view operation) const;
  // Plugin names in the order they were added.
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::vector<std::string> order_;
  std::map<std::string, Operation, std::less<>> operations_;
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
// The self-updater's area. Its operations are granted by the permission set
// and arrive with the self-updater itself; until then a call is answered
// with "<operation> is not available".
Plugin updater_plugin();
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

// True for an absolute http or https address without spaces or control
// characters.
bool is_web_address(std::string_view url);

}  // namespace emberwick::shell
