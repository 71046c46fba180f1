#include "shell/gtk/native_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <vector>

#include "shell/plugins.hpp"

namespace emberwick::shell::gtk {
namespace {

// Owns a GObject reference.
template <typename T>
struct GRef {
  T* ptr = nullptr;
  GRef() = default;
  // Takes over a reference the caller already holds and adds none, so p must come from a call that
  // gives ownership away, such as a _new function.
  explicit GRef(T* p) : ptr(p) {}
  // A copy would release the same reference a second time.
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

// There is no default case, so a compiler can warn when an edge is added to the enum without a
// line here. The return after the switch covers values outside the enum.
GdkWindowEdge to_gdk(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// GDK reports monitor rectangles in application pixels, so each number is multiplied by the
// whole-number scale to give device pixels: 1920 by 1080 at scale 2 becomes 3840 by 2160. The work
// area leaves out panels and docks. The model can be null, and the name then stays at its default.
Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor m;
  if (model) m.name = model;
  m.position = {geometry.x * scale, geometry.y * scale};
  m.size = {geometry.width * scale, geometry.height * scale};
  m.work_position = {work.x * scale, work.y * scale};
  m.work_size = {work.width * scale, work.height * scale};
  m.scale_factor = scale;
  return m;
}

// The application icons, decoded; PNG files only (the other formats are for
// other platforms' packages).
GList* load_icons(std::span<const EmbeddedAsset> icons) {
  // A null GList is the empty list, so with no usable icon the caller gets null and sets none. An
  // icon that fails to decompress or decode is skipped and does not stop the start.
  GList* list = nullptr;
  for (const EmbeddedAsset& icon : icons) {
    if (icon.mime_type != "image/png") continue;
    auto bytes = decompress(icon);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                                 bytes->size(), nullptr);
    // The loader has to be closed before its last reference goes, even after a failed write, so
    // the call is made on its own and not inside the condition below.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
      // The pixbuf belongs to the loader, which is released just below; the extra reference keeps
      // it alive in the list until the caller frees the list with g_object_unref.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  return list;
}

class GtkShell final : public NativeShell {
 public:
  // Keeps the arguments without the program name, for restart() to pass on. argc must be at least
  // 1.
  GtkShell(int argc, char** argv) : argv_(argv + 1, argv + argc) {}

  ~GtkShell() override {
    // The handlers reach into objects of run() that are gone by now.
    if (view_ != nullptr) {
      // The view's handlers go first, because destroying the window takes the view with it. After
      // the window was closed normally, view_ and window_ are already null and these blocks are
      // skipped.
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    }
    if (context_.ptr != nullptr) g_signal_handlers_disconnect_by_data(context_.ptr, this);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      // The destroy handler is disconnected by now, so on_window_destroy will not drop the shell's
      // own reference; g_clear_object does it here.
      gtk_widget_destroy(window_);
      g_clear_object(&window_);
    }
  }

  // The order is context, content manager, view, window, then the load. Each step needs the one
  // before it, and the scheme, script and handlers must be in place before the first page starts.
  // The one failure returned here happens before the view and window exist, so both stay null.
  Result<void> open_window(const ShellConfig& config, WebviewSetup setup) override {
    // Kept for the life of the shell, since the signal handlers read the callbacks and assets from
    // it long after this call.
    setup_ = std::move(setup);
    config_ = config;

    // Holds our reference for this function only; the context takes its own. With an empty
    // data_dir WebKit uses its default directories.
    GRef<WebKitWebsiteDataManager> data_manager;
    if (!setup_.data_dir.empty()) {
      const std::string data = setup_.data_dir.string();
      const std::string cache = (setup_.data_dir / "cache").string();
      data_manager.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                         "base-cache-directory", cache.c_str(),
                                                         nullptr));
      context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.ptr));
    } else {
      context_.reset(webkit_web_context_new());
    }
    // Automation has to be allowed on the context as well as on the view created below.
    if (setup_.automation) {
      webkit_web_context_set_automation_allowed(context_.ptr, TRUE);
      g_signal_connect(context_.ptr, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    // Registered before the load, or the view would not know the app scheme. The null at the end
    // is the destroy notifier: the shell is not owned by the context.
    webkit_web_context_register_uri_scheme(context_.ptr, "app", on_app_request, this, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Runs in the top frame only, so embedded frames do not get the bridge. The two null lists set
    // no limit on page addresses, so each document loaded in the top frame gets the script.
    WebKitUserScript* script = webkit_user_script_new(
        setup_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The part after the colons is the signal's detail and must equal the registered handler name,
    // which the bridge script also spells out as messageHandlers.emberwick.
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
    // The signal is connected before the handler is registered, so no message can arrive without a
    // receiver.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                                 nullptr)) {
      // No view has taken the content manager yet, so this drops the last reference.
      g_object_unref(content);
      return fail("the page's message handler could not be registered");
    }

    // These properties can be set only while the view is being constructed, which is why
    // g_object_new is used with all of them at once.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.ptr,
                                         "user-content-manager", content, "is-controlled-by-automation",
                                         setup_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);  // the view holds it now
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The page's own background, so nothing white flashes before first paint.
    GdkRGBA background{6 / 255.0, 4 / 255.0, 8 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

    const auto& w = config_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK holds its own reference to a toplevel window. This one keeps the pointer valid until
    // on_window_destroy or the destructor clears it.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), w.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    // The minimum also bounds later calls to set_size. parse_shell_config has already refused a
    // default size below it.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GList* icons = load_icons(setup_.icons)) {
      gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
      // The window keeps its own references to the icons, so the list and ours are released at
      // once.
      g_list_free_full(icons, g_object_unref);
    }
    // X11 draws no shadow around a window without a frame. Where a
    // compositor runs, a client-side frame with an empty title bar gives the
    // theme's shadow and nothing else; without one there is no shadow to
    // give, and the window stays a plain frameless one.
    client_frame_ = !w.decorations && w.shadow && gdk_screen_is_composited(gtk_widget_get_screen(window_));
    if (client_frame_) {
      // Themes give a title bar a minimum height and a border; this one
      // must take no room at all.
      GtkWidget* empty_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(
          css, "* { min-height: 0; padding: 0; margin: 0; border: none; background: none; box-shadow: none; }", -1,
          nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(empty_bar), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
      // A title bar has to be set before the window is realized, so this cannot move below the
      // code that shows it.
      gtk_window_set_titlebar(GTK_WINDOW(window_), empty_bar);
    } else {
      gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations ? TRUE : FALSE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window_), w.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), w.always_on_top ? TRUE : FALSE);
    if (w.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    // The container takes over the view's floating reference; from here on the view lives and dies
    // with the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

    webkit_web_view_load_uri(view_, setup_.start_url.c_str());
    if (w.visible) {
      gtk_widget_show_all(window_);
      // Presenting asks for the keyboard focus as well, so a window configured without focus is
      // shown and nothing more.
      if (w.focus) gtk_window_present(GTK_WINDOW(window_));
    } else {
      // The view is shown inside the hidden window because show() later calls gtk_widget_show on
      // the window alone, which would otherwise appear empty.
      gtk_widget_show(GTK_WIDGET(view_));
    }
    return {};
  }

  int run_event_loop() override {
    // gtk_main_quit has no effect on a loop that has not started. If exit() was called or the
    // window destroyed before this point, entering gtk_main would wait with nothing left to end
    // it.
    if (!quit_requested_) gtk_main();
    return exit_code_;
  }

  // ScriptTarget
  void run_script(const std::string& script) override {
    if (view_ == nullptr) return;
    // The length is passed explicitly. The null world name selects the page's own script world,
    // where the bridge script defined its functions, and without a callback the script's result is
    // dropped.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // ProcessControl
  void exit(int code) override {
    // Set before quit() so that run_event_loop returns it. Closing the window quits as well but
    // leaves the code at 0.
    exit_code_ = code;
    quit();
  }

  Result<void> restart() override {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("cannot find the running program: " + error.message());
    SpawnOptions options;
    options.program = self.string();
    options.args = argv_;
    // The new process is started first and this one leaves only if that worked; on failure the
    // error goes back and the program keeps running.
    auto started = start_detached(options);
    if (!started) return started;
    exit(0);
    return {};
  }

  // Window
  std::string label() const override { return config_.window.label; }

  Size inner_size() const override {
    int w = 0, h = 0;
    if (window_) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return {w, h};
  }

  Size outer_size() const override {
    GdkWindow* gw = gdk_window();
    // Before the window is realized there is no GdkWindow and no frame to measure, so the inner
    // size stands in.
    if (!gw) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    return {frame.width, frame.height};
  }

  Position inner_position() const override {
    GdkWindow* gw = gdk_window();
    int x = 0, y = 0;
    // The origin is the top left corner of the client area in screen coordinates, while
    // outer_position includes the frame drawn by the window manager. Both give 0, 0 without a
    // GdkWindow.
    if (gw) gdk_window_get_origin(gw, &x, &y);
    return {x, y};
  }

  Position outer_position() const override {
    GdkWindow* gw = gdk_window();
    if (!gw) return {};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    return {frame.x, frame.y};
  }

  double scale_factor() const override { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

  std::string title() const override {
    const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return t ? t : "";
  }

  std::string theme() const override {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    // g_object_get returns a copy of the theme name, which has to be freed here.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
                 nullptr);
    // Some themes are dark by name alone, such as "Adwaita-dark", without the preference being
    // set, so either sign counts.
    const bool dark_name = theme_name && std::strstr(theme_name, "dark") != nullptr;
    g_free(theme_name);
    return prefer_dark || dark_name ? "dark" : "light";
  }

  bool is_maximized() const override { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
  bool is_minimized() const override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  bool is_focused() const override { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  // The client-side frame only draws the shadow, so it does not count as
  // decorations.
  bool is_decorated() const override {
    // Without the client_frame_ test, the empty title bar added for the shadow would make a
    // frameless window report itself as decorated.
    return window_ && !client_frame_ && gtk_window_get_decorated(GTK_WINDOW(window_));
  }
  bool is_resizable() const override { return window_ && gtk_window_get_resizable(GTK_WINDOW(window_)); }
  bool is_fullscreen() const override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  bool is_always_on_top() const override { return has_state(GDK_WINDOW_STATE_ABOVE); }

  std::optional<Monitor> current_monitor() const override {
    GdkWindow* gw = gdk_window();
    if (!gw) return std::nullopt;
    // Picks the monitor the window is on; a window not yet realized has none, which gives nullopt.
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
  }
  std::optional<Monitor> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // X servers without RandR name no primary display; the first one is it.
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
  }
  std::vector<Monitor> available_monitors() const override {
    std::vector<Monitor> all;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) all.push_back(monitor_of(monitor));
    return all;
  }

  void minimize() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void maximize() override {
    if (window_) gtk_window_maximize(GTK_WINDOW(window_));
  }
  void unmaximize() override {
    if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  void close() override {
    // Deferred, so the answer to the page's call goes out before the view
    // is torn down.
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          // Tested when the idle callback runs, since the window may have been destroyed after
          // close() was called. An accepted close destroys the window, and on_window_destroy then
          // ends the loop.
          if (shell->window_) gtk_window_close(GTK_WINDOW(shell->window_));
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  void show() override {
    if (window_) gtk_widget_show(window_);
  }
  void focus() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  void center() override {
    if (!window_) return;
    GdkWindow* gw = gdk_window();
    // A window not yet realized is on no monitor, so the primary one is used. If there is none
    // either, the window stays where it is.
    GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)
                             : gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const Size size = outer_size();
    // The middle is taken within the work area and with the frame included. In an area at y 27
    // that is 1053 high, a frame 720 high goes to 27 + 333 / 2 = 193, integer division dropping
    // the half.
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - size.width) / 2,
                    area.y + (area.height - size.height) / 2);
  }
  void set_size(Size size) override {
    // GTK keeps the size within the window's geometry hints.
    if (window_) gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
  }
  void set_position(Position position) override {
    if (window_) gtk_window_move(GTK_WINDOW(window_), position.x, position.y);
  }

  Result<void> start_dragging() override {
    int x = 0, y = 0;
    // The page's request arrives after the press that caused it, so the button may be up again.
    // Starting a move then would leave the window stuck to the pointer. Success also means window_
    // is not null.
    if (auto held = pointer_with_button_held(x, y); !held) return held;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  }

  Result<void> start_resize_dragging(ResizeEdge edge) override {
    int x = 0, y = 0;
    if (auto held = pointer_with_button_held(x, y); !held) return held;
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), to_gdk(edge), 1, x, y, GDK_CURRENT_TIME);
    return {};
  }

  void toggle_devtools() override {
    if (!view_) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (inspector_open_) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    inspector_open_ = !inspector_open_;
  }

 private:
  GdkWindow* gdk_window() const { return window_ ? gtk_widget_get_window(window_) : nullptr; }

  // False while the window has no GdkWindow, so these states read as unset before it is first
  // realized.
  bool has_state(GdkWindowState state) const {
    GdkWindow* gw = gdk_window();
    return gw && (gdk_window_get_state(gw) & state) != 0;
  }

  // The pointer's position on the screen, when its first button is down.
  Result<void> pointer_with_button_held(int& x, int& y) const {
    GdkWindow* gw = gdk_window();
    if (!gw) return fail("the window is not shown");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("there is no pointer");
    GdkModifierType mask{};
    // Only the modifier mask is wanted here; the position this call could give is relative to the
    // window, while GTK's drag calls need screen coordinates.
    gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0) return fail("the pointer's button is no longer held");
    // Gives the position on the screen. x and y are written only on success.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {};
  }

  void quit() {
    // Remembered for the case where the loop has not started yet; run_event_loop checks it.
    // gtk_main_quit may be called only while a loop is running, hence the level test.
    quit_requested_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // Runs for each way the window can go, except from the destructor, which disconnects it first.
  // The view is a child of the window and is destroyed with it, so its pointer is cleared without
  // an unref.
  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    g_clear_object(&shell->window_);
    shell->view_ = nullptr;
    shell->quit();
  }

  // Sent when a page script closes its window. Destroying the GTK window leads to
  // on_window_destroy and so to the end of the loop.
  static void on_view_close(WebKitWebView*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_) gtk_widget_destroy(shell->window_);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Of the load's stages only the start is passed on, before scripts of the new document can
    // run.
    if (event == WEBKIT_LOAD_STARTED && shell->setup_.on_page_loading) shell->setup_.on_page_loading();
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    // Responses are left to WebKit's default handling. They also carry no navigation action, so
    // the cast below would be wrong for them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* shell = static_cast<GtkShell*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    // FALSE lets WebKit go on with the navigation. With no allow_navigation callback, navigations
    // in the view are all allowed.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (!shell->setup_.allow_navigation || shell->setup_.allow_navigation(url)))
      return FALSE;
    // Reached by a request for a new window and by a navigation that was refused. Both go to the
    // on_new_window callback and are then ignored, so the view stays on its page and no second one
    // opens.
    if (!url.empty() && shell->setup_.on_new_window) shell->setup_.on_new_window(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Returns a newly allocated copy, freed as soon as the text is in a std::string.
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    // The reply stays referenced until the call is answered, which for an
    // async command is later, on the main loop. Answers are made in the
    // shell's own script context: the one the message came in with lives
    // only as long as the message.
    struct Pending {
      explicit Pending(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
      Pending(const Pending&) = delete;
      Pending& operator=(const Pending&) = delete;
      ~Pending() { webkit_script_message_reply_unref(reply); }
      WebKitScriptMessageReply* reply;
    };
    // Copies of the callback share this one object, so the reply is released once, when the last
    // copy is gone.
    auto pending = std::make_shared<Pending>(reply);
    // Created at the first message and reused for later answers. The callback below holds it as a
    // plain pointer, which is valid as long as the shell owns the context.
    if (shell->reply_context_.ptr == nullptr) shell->reply_context_.reset(jsc_context_new());
    JSCContext* context = shell->reply_context_.ptr;
    const char* page = shell->view_ ? webkit_web_view_get_uri(shell->view_) : nullptr;
    // The callback gets the address of the page showing now, or an empty string without one, along
    // with the message.
    shell->setup_.on_message(message, page ? page : "", [pending, context](std::string answer) {
      JSCValue* result = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    });
    // TRUE tells WebKit that the reply is taken care of, even if the value follows later.
    return TRUE;
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null path is looked up as an empty one. Failures keep the plain text type set below: an
    // unknown path gives 404, an asset that does not decompress gives 500 with the error as body.
    const EmbeddedAsset* asset = find_asset(shell->setup_.assets, path ? path : "");
    std::string body;
    std::string mime = "text/plain; charset=utf-8";
    int status = 200;
    if (asset == nullptr) {
      status = 404;
      body = "Not found";
    } else if (auto bytes = decompress(*asset); !bytes) {
      status = 500;
      body = bytes.error();
    } else {
      body = std::move(*bytes);
      mime = std::string(asset->mime_type);
    }
    // The bytes are copied, since WebKit may read the stream after body is gone. Each unref that
    // follows drops our reference once the next object holds its own.
    GBytes* data = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : nullptr);
    // WebKit gets the bare type, such as "text/html" from "text/html; charset=utf-8"; the full
    // text with its charset goes into the header.
    const std::string content_type = mime.substr(0, mime.find(';'));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", shell->setup_.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // Tells the driver the product's name and version, then waits for its request for a view.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Numbers that are not found stay 0: "1.4" gives 1, 4, 0, and "2.1.3-beta" gives 2, 1, 3.
    std::sscanf(shell->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  // The driver's session uses the one window; the view was created for it
  // (is-controlled-by-automation) when the program started with --automation.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_;
  }

  std::vector<std::string> argv_;
  ShellConfig config_;
  WebviewSetup setup_;
  GRef<WebKitWebContext> context_;
  GRef<JSCContext> reply_context_;
  GtkWidget* window_ = nullptr;  // own reference, dropped on destroy
  WebKitWebView* view_ = nullptr;
  bool inspector_open_ = false;
  bool client_frame_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace

Result<std::unique_ptr<NativeShell>> make_native_shell(int& argc, char**& argv) {
  // Must run before any other GTK call. It removes the options GTK understands from argc and argv,
  // so the shell keeps only the remaining ones for a restart. Without a display it returns false,
  // where gtk_init would end the program.
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open a display for the window");
  return std::unique_ptr<NativeShell>(std::make_unique<GtkShell>(argc, argv));
}

std::string engine_version() {
  // These functions ask the library loaded at run time, which can be newer than the headers the
  // program was built with.
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

}  // namespace emberwick::shell::gtk
