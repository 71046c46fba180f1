#pragma once
// The product's own settings for the shell, compiled in from
// config/shell.json: identity, the one window, and the self-updater.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace emberwick::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // page inside the embedded interface files
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
};

struct UpdaterConfig {
  // Appended to the release server's base address (config/endpoints.json).
  std::vector<std::string> endpoint_paths;
  std::string windows_install_mode;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<std::string> icons;
  WindowConfig window;
  UpdaterConfig updater;
};

Result<ShellConfig> parse_shell_config(const nlohmann::json& document);

// config/shell.json as compiled in.
std::string_view built_in_shell_json();

// Parses both compiled-in documents' text; the error names what is wrong.
Result<nlohmann::json> parse_json_text(std::string_view text, std::string_view what);

}  // namespace emberwick::shell
