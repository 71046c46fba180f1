#pragma once
// The GTK/WebKit backend as the rest of the shell sees it. This header names
// no toolkit type; everything that does lives in the .cpp files beside it.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/event_sink.hpp"
#include "shell/assets.hpp"
#include "shell/local_files.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"
#include "support/result.hpp"

namespace emberwick::shell::gtk {

struct WebviewSetup {
  // The first page, e.g. "app://localhost/index.html".
  std::string start_url;
  // Run at document start in every page; defines the page's API.
  std::string bridge_script;
  // Sent with every app:// response.
  std::string content_security_policy;
  // Where the web view keeps page storage; empty leaves WebKit's default.
  std::filesystem::path data_dir;
  std::span<const EmbeddedAsset> assets;
  // The player's own files the page may show, under kLocalFilesPrefix.
  LocalFiles local_files;
  // The window's icons (PNG files among them are used).
  std::span<const EmbeddedAsset> icons;
  // One message from the page showing `page_url`; answer through the reply,
  // exactly once.
  std::function<void(std::string_view text, std::string_view page_url, ReplyText reply)> on_message;
  // The window is about to show `url` in place of the current page; false
  // keeps the current page.
  std::function<bool(const std::string& url)> allow_navigation;
  // A new document starts loading in the window.
  std::function<void()> on_page_loading;
  // The page asked for a new window (a link with target "_blank", window.open).
  std::function<void(const std::string& url)> on_new_window;
  // Let WebKitWebDriver drive the window (the --automation switch).
  bool automation = false;
};

class NativeShell : public Window, public ScriptTarget, public ProcessControl {
 public:
  // Creates the one window from `config` and starts loading its page.
  virtual Result<void> open_window(const ShellConfig& config, WebviewSetup setup) = 0;
  // Runs the event loop until the window is closed or exit() is called;
  // returns the exit code.
  virtual int run_event_loop() = 0;
};

// Initialises GTK; fails when no display can be opened. The window is known
// to the desktop by `application_id` (the desktop entry's name).
// `executable` is the installed program that a restart starts again, with
// the arguments given here.
Result<std::unique_ptr<NativeShell>> make_native_shell(int& argc, char**& argv, const std::string& application_id,
                                                       std::filesystem::path executable);

// Work posted from any thread runs on the GTK main loop.
std::unique_ptr<MainThread> make_main_thread();

// "WebKitGTK x.y.z".
std::string engine_version();

}  // namespace emberwick::shell::gtk
