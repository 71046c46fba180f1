#pragma once
// The bridge between the page and the native side. The page posts one JSON
// message per call, {"id", "name", "args"}; the answer is one JSON text
// {"id", "ok", "value"}, where value is the result or the error message.
//
// Names with a dot ("window.minimize") are shell operations, checked against
// the permission set and run by a plugin. Every other name is one of the
// program's own commands and goes to the dispatcher unchecked. "__ready" is
// the page saying its listeners are in place.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"
#include "shell/events.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"

namespace emberwick::shell {

using ReplyText = std::function<void(std::string)>;

class Bridge {
 public:
  Bridge(const CommandTable& commands, Services& services, const PermissionSet& permissions,
         const PluginRegistry& plugins, PageEvents& events, std::string window_label);

  // Answers the message exactly once through `reply`: at once for shell
  // operations and sync commands, later (on the main thread) for async
  // commands and for operations that run on a worker. Main thread only.
  void handle_message(std::string_view text, ReplyText reply);
  // Answers a message with `reason` as its failure, without running it.
  static void refuse_message(std::string_view text, ReplyText reply, const std::string& reason);

 private:
  void run_operation(const std::string& name, const nlohmann::ordered_json& id, const nlohmann::ordered_json& args,
                     ReplyText reply);

  const CommandTable& commands_;
  Services& services_;
  const PermissionSet& permissions_;
  const PluginRegistry& plugins_;
  PageEvents& events_;
  std::string window_label_;
};

// The answer text for call `id`.
std::string reply_text(const nlohmann::ordered_json& id, const Result<nlohmann::ordered_json>& result);

// The script run at document start in the page: defines
// window.__EMBERWICK__ = {invoke, listen, ready, endpoints, app}.
// `endpoints` and `app` are JSON-encoded into it.
std::string bridge_script(const nlohmann::ordered_json& endpoints, const nlohmann::ordered_json& app);

// The name of the script message handler the bridge script posts to.
inline constexpr const char* kMessageHandler = "emberwick";

}  // namespace emberwick::shell
