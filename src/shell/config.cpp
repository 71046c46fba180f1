/*
 * Turns the shell's JSON settings into a typed ShellConfig, reporting bad input as an error result
 * and not as an exception. Text goes through parse_json_text first, and the resulting document
 * through parse_shell_config.
 */
#include "shell/config.hpp"

#include <nlohmann/json.hpp>

namespace emberwick::shell {

// The parser runs without exceptions and marks bad input, empty text included, as discarded. The
// name in what starts the error, so a caller passing "settings" gets "settings is not valid JSON".
Result<nlohmann::json> parse_json_text(std::string_view text, std::string_view what) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail(std::string(what) + " is not valid JSON");
  return document;
}

// at() throws on a missing key and get() on a wrong type, and the one handler below catches both.
// Each field read here is therefore required, and the defaults in the structs do not stand in for
// a key left out. A new field must be added to the JSON at the same time.
Result<ShellConfig> parse_shell_config(const nlohmann::json& document) {
  try {
    ShellConfig c;
    c.product_name = document.at("productName").get<std::string>();
    c.version = document.at("version").get<std::string>();
    c.identifier = document.at("identifier").get<std::string>();
    c.package_name = document.at("packageName").get<std::string>();
    c.icons = document.at("icons").get<std::vector<std::string>>();
    const auto& w = document.at("window");
    c.window.label = w.at("label").get<std::string>();
    c.window.url = w.at("url").get<std::string>();
    c.window.title = w.at("title").get<std::string>();
    c.window.width = w.at("width").get<int>();
    c.window.height = w.at("height").get<int>();
    c.window.min_width = w.at("minWidth").get<int>();
    c.window.min_height = w.at("minHeight").get<int>();
    c.window.center = w.at("center").get<bool>();
    c.window.decorations = w.at("decorations").get<bool>();
    c.window.resizable = w.at("resizable").get<bool>();
    c.window.maximizable = w.at("maximizable").get<bool>();
    c.window.minimizable = w.at("minimizable").get<bool>();
    c.window.closable = w.at("closable").get<bool>();
    c.window.visible = w.at("visible").get<bool>();
    c.window.focus = w.at("focus").get<bool>();
    c.window.shadow = w.at("shadow").get<bool>();
    c.window.fullscreen = w.at("fullscreen").get<bool>();
    c.window.maximized = w.at("maximized").get<bool>();
    c.window.always_on_top = w.at("alwaysOnTop").get<bool>();
    const auto& u = document.at("updater");
    c.updater.endpoint_paths = u.at("endpointPaths").get<std::vector<std::string>>();
    c.updater.windows_install_mode = u.at("windows").at("installMode").get<std::string>();
    // One side below its minimum is enough to fail: 800 wide with a minimum of 960 is refused,
    // while equal values pass.
    if (c.window.width < c.window.min_width || c.window.height < c.window.min_height)
      return fail("the window's size is below its minimum size");
    return c;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("the shell configuration is malformed: ") + e.what());
  }
}

}  // namespace emberwick::shell
