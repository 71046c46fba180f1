#pragma once
// The GTK/WebKit backend's one class, shared by its files: window.cpp (the
// window, its geometry and its life), web_view.cpp (the web context, the view
// and the page's messages) and app_scheme.cpp (the app:// files). Only the
// files under shell/gtk include this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/native_shell.hpp"
#include "shell/rendering.hpp"

namespace emberwick::shell::gtk {

// Owns a GObject reference.
template <typename T>
struct GRef {
  T* ptr = nullptr;
  GRef() = default;
  explicit GRef(T* p) : ptr(p) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (ptr) g_object_unref(ptr);
  }
  void reset(T* p) {
    if (ptr) g_object_unref(ptr);
    ptr = p;
  }
};

// Answers one app:// request from the embedded files, or from the local
// files for a path under kLocalFilesPrefix: the file with its type and the
// page's content security policy, or 404 / 500 as text.
void serve_app_request(WebKitURISchemeRequest* request, std::span<const EmbeddedAsset> assets,
                       const LocalFiles& local_files, const std::string& content_security_policy);

// The page's own background colour: the window and the view show it until
// the page has drawn its first frame, so nothing light flashes at start.
inline constexpr const char* kPageBackground = "#060408";

// What this machine offers for drawing the page (rendering_probe.cpp);
// before the display is open, without its direct rendering, which
// display_offers_direct_rendering tells once it is.
RenderingFacts probe_rendering();
bool display_offers_direct_rendering();

class GtkShell final : public NativeShell {
 public:
  GtkShell(std::filesystem::path executable, std::vector<std::string> args, RenderingFacts rendering)
      : executable_(std::move(executable)), argv_(std::move(args)), rendering_(std::move(rendering)) {}

  ~GtkShell() override;
  Result<void> open_window(const ShellConfig& config, WebviewSetup setup) override;
  int run_event_loop() override;

  // ScriptTarget
  void run_script(const std::string& script) override;

  // ProcessControl
  void exit(int code) override;
  Result<void> restart() override;

  // Window
  std::string label() const override;
  Size inner_size() const override;
  Size outer_size() const override;
  Position inner_position() const override;
  Position outer_position() const override;
  double scale_factor() const override;
  std::string title() const override;
  std::string theme() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  bool is_visible() const override;
  // The client-side frame only draws the shadow, so it does not count as
  // decorations.
  bool is_decorated() const override;
  bool is_resizable() const override;
  bool is_fullscreen() const override;
  bool is_always_on_top() const override;
  std::optional<Monitor> current_monitor() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::vector<Monitor> available_monitors() const override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  void close() override;
  void hide() override;
  void show() override;
  void focus() override;
  void center() override;
  void set_size(Size size) override;
  void set_position(Position position) override;
  Result<void> start_dragging() override;
  Result<void> start_resize_dragging(ResizeEdge edge) override;
  void toggle_devtools() override;
  // file_dialog.cpp
  std::optional<std::string> choose_path(const FileChoice& choice) override;
  std::vector<std::string> take_dropped_paths() override { return std::exchange(dropped_paths_, {}); }

 private:
  GdkWindow* gdk_window() const;
  bool has_state(GdkWindowState state) const;

  // The pointer's position on the screen, when its first button is down.
  Result<void> pointer_with_button_held(int& x, int& y) const;
  void quit();

  static void on_window_destroy(GtkWidget*, gpointer self);

  // web_view.cpp: the web context and the view, before the window holds it,
  // and their signals.
  Result<void> create_view();
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  // The driver's session uses the one window; the view was created for it
  // (is-controlled-by-automation) when the program started with --automation.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  // The installed program and the arguments it was started with, both taken
  // at start-up: a restart after an update must start the new program the
  // same way (the running process's own link then names the deleted one).
  std::filesystem::path executable_;
  std::vector<std::string> argv_;
  // What the machine offered for drawing when the display opened.
  RenderingFacts rendering_;
  ShellConfig config_;
  WebviewSetup setup_;
  GRef<WebKitWebContext> context_;
  GRef<JSCContext> reply_context_;
  GtkWidget* window_ = nullptr;  // own reference, dropped on destroy
  WebKitWebView* view_ = nullptr;
  bool inspector_open_ = false;
  // The local files of the latest drag over the view (main thread only).
  std::vector<std::string> dropped_paths_;
  bool client_frame_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace emberwick::shell::gtk
