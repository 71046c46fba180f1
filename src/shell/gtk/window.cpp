#include "shell/gtk/gtk_shell.hpp"

#include <cstring>
#include <filesystem>
#include <vector>

#include "shell/plugins.hpp"

namespace emberwick::shell::gtk {
namespace {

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
  GList* list = nullptr;
  for (const EmbeddedAsset& icon : icons) {
    if (icon.mime_type != "image/png") continue;
    auto bytes = decompress(icon);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                                 bytes->size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  return list;
}

}  // namespace

GtkShell::~GtkShell() {
  // The handlers reach into objects of run() that are gone by now.
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  }
  if (context_.ptr != nullptr) g_signal_handlers_disconnect_by_data(context_.ptr, this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_clear_object(&window_);
  }
}

Result<void> GtkShell::open_window(const ShellConfig& config, WebviewSetup setup) {
  setup_ = std::move(setup);
  config_ = config;

  if (auto created = create_view(); !created) return created;

  const auto& w = config_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), w.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GList* icons = load_icons(setup_.icons)) {
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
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
    gtk_window_set_titlebar(GTK_WINDOW(window_), empty_bar);
  } else {
    gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations ? TRUE : FALSE);
  }
  // The web view draws nothing before the page's first frame, which leaves
  // the theme's window background showing; a light theme would flash.
  GtkCssProvider* window_css = gtk_css_provider_new();
  const std::string window_background = std::string("window { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(window_css, window_background.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(window_css);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window_), w.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), w.always_on_top ? TRUE : FALSE);
  if (w.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (w.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

  webkit_web_view_load_uri(view_, setup_.start_url.c_str());
  if (w.visible) {
    gtk_widget_show_all(window_);
    if (w.focus) gtk_window_present(GTK_WINDOW(window_));
  } else {
    gtk_widget_show(GTK_WIDGET(view_));
  }
  return {};
}

int GtkShell::run_event_loop() {
  if (!quit_requested_) gtk_main();
  return exit_code_;
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  quit();
}

Result<void> GtkShell::restart() {
  if (executable_.empty()) return fail("the running program's path is not known");
  SpawnOptions options;
  options.program = executable_.string();
  options.args = argv_;
  auto started = start_detached(options);
  if (!started) return started;
  exit(0);
  return {};
}

std::string GtkShell::label() const { return config_.window.label; }

Size GtkShell::inner_size() const {
  int w = 0, h = 0;
  if (window_) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {w, h};
}

Size GtkShell::outer_size() const {
  GdkWindow* gw = gdk_window();
  if (!gw) return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gw, &frame);
  return {frame.width, frame.height};
}

Position GtkShell::inner_position() const {
  GdkWindow* gw = gdk_window();
  int x = 0, y = 0;
  if (gw) gdk_window_get_origin(gw, &x, &y);
  return {x, y};
}

Position GtkShell::outer_position() const {
  GdkWindow* gw = gdk_window();
  if (!gw) return {};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gw, &frame);
  return {frame.x, frame.y};
}

double GtkShell::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

std::string GtkShell::title() const {
  const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return t ? t : "";
}

std::string GtkShell::theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
               nullptr);
  const bool dark_name = theme_name && std::strstr(theme_name, "dark") != nullptr;
  g_free(theme_name);
  return prefer_dark || dark_name ? "dark" : "light";
}

bool GtkShell::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }

bool GtkShell::is_minimized() const { return has_state(GDK_WINDOW_STATE_ICONIFIED); }

bool GtkShell::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }

bool GtkShell::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

bool GtkShell::is_decorated() const {
  return window_ && !client_frame_ && gtk_window_get_decorated(GTK_WINDOW(window_));
}

bool GtkShell::is_resizable() const { return window_ && gtk_window_get_resizable(GTK_WINDOW(window_)); }

bool GtkShell::is_fullscreen() const { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }

bool GtkShell::is_always_on_top() const { return has_state(GDK_WINDOW_STATE_ABOVE); }

std::optional<Monitor> GtkShell::current_monitor() const {
  GdkWindow* gw = gdk_window();
  if (!gw) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (!monitor) return std::nullopt;
  return monitor_of(monitor);
}

std::optional<Monitor> GtkShell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // X servers without RandR name no primary display; the first one is it.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return monitor_of(monitor);
}

std::vector<Monitor> GtkShell::available_monitors() const {
  std::vector<Monitor> all;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return all;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) all.push_back(monitor_of(monitor));
  return all;
}

void GtkShell::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkShell::maximize() {
  if (window_) gtk_window_maximize(GTK_WINDOW(window_));
}

void GtkShell::unmaximize() {
  if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
}

void GtkShell::close() {
  // Deferred, so the answer to the page's call goes out before the view
  // is torn down.
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->window_) gtk_window_close(GTK_WINDOW(shell->window_));
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::hide() {
  if (window_) gtk_widget_hide(window_);
}

void GtkShell::show() {
  if (window_) gtk_widget_show(window_);
}

void GtkShell::focus() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void GtkShell::center() {
  if (!window_) return;
  GdkWindow* gw = gdk_window();
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)
                           : gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const Size size = outer_size();
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - size.width) / 2,
                  area.y + (area.height - size.height) / 2);
}

void GtkShell::set_size(Size size) {
  // GTK keeps the size within the window's geometry hints.
  if (window_) gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
}

void GtkShell::set_position(Position position) {
  if (window_) gtk_window_move(GTK_WINDOW(window_), position.x, position.y);
}

Result<void> GtkShell::start_dragging() {
  int x = 0, y = 0;
  if (auto held = pointer_with_button_held(x, y); !held) return held;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkShell::start_resize_dragging(ResizeEdge edge) {
  int x = 0, y = 0;
  if (auto held = pointer_with_button_held(x, y); !held) return held;
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), to_gdk(edge), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

GdkWindow* GtkShell::gdk_window() const { return window_ ? gtk_widget_get_window(window_) : nullptr; }

bool GtkShell::has_state(GdkWindowState state) const {
  GdkWindow* gw = gdk_window();
  return gw && (gdk_window_get_state(gw) & state) != 0;
}

Result<void> GtkShell::pointer_with_button_held(int& x, int& y) const {
  GdkWindow* gw = gdk_window();
  if (!gw) return fail("the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("there is no pointer");
  GdkModifierType mask{};
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return fail("the pointer's button is no longer held");
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return {};
}

void GtkShell::quit() {
  quit_requested_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  g_clear_object(&shell->window_);
  shell->view_ = nullptr;
  shell->quit();
}

Result<std::unique_ptr<NativeShell>> make_native_shell(int& argc, char**& argv, const std::string& application_id,
                                                       std::filesystem::path executable) {
  // Taken before GTK removes its own options, so a restart passes them too.
  std::vector<std::string> args(argv + 1, argv + argc);
  // The desktop entry is named after the application id and gives it as its
  // StartupWMClass. GTK derives the window's class (WM_CLASS on X11, app_id on
  // Wayland) from the program name, which would otherwise be the executable's
  // file name: with both set to the id, the menu entry, the taskbar button and
  // the running window are seen as one application.
  g_set_prgname(application_id.c_str());
  // GDK picks GL-capable visuals as the display opens, which loads and
  // starts the GL driver: on the software rasteriser a good part of the
  // time to the first frame. When the web view will not composite on the
  // GPU nothing in the window draws with GL, so GDK is told to leave it out
  // (unless the user set GDK_GL).
  RenderingFacts rendering = probe_rendering();
  if (!toolkit_needs_gl(rendering)) g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open a display for the window");
  // GTK capitalises the program name for the class part unless told otherwise.
  gdk_set_program_class(application_id.c_str());
  // Settled before the program starts threads of its own: the web engine reads
  // its settings from the environment. A view that never composites never
  // shows GPU buffers, so the engine is told to leave its GPU buffer
  // renderer out (unless the user chose). Otherwise it sets up GL to check
  // what that renderer needs as the web context is made, which on the
  // software rasteriser holds the web process's start back by a good tenth
  // of a second.
  rendering.direct_rendering = display_offers_direct_rendering();
  if (choose_compositing(rendering) == Compositing::Never) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  return std::unique_ptr<NativeShell>(
      std::make_unique<GtkShell>(std::move(executable), std::move(args), std::move(rendering)));
}

}  // namespace emberwick::shell::gtk
