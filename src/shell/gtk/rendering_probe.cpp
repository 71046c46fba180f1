// The launcher's own headers come first: Xlib defines macros (Bool, Status,
// None) that would rewrite names in them.
#include "shell/gtk/gtk_shell.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace emberwick::shell::gtk {
namespace {

// True when a node such as /dev/dri/renderD128 can be opened by this user. Existing is not enough:
// a node without both read and write permission is passed over and the scan goes on. A missing
// directory counts as no node.
bool openable_render_node() {
  DIR* dri = ::opendir("/dev/dri");
  if (dri == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dri)) {
    if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
    const std::string path = std::string("/dev/dri/") + entry->d_name;
    if (::access(path.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dri);
  return found;
}

// Wayland counts as yes without asking. On X11 the server is asked for DRI3 first and for DRI2
// only if that is absent; any other backend yields false.
bool offers_direct_rendering(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return true;
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(x, "DRI3", &opcode, &event, &error) ||
           XQueryExtension(x, "DRI2", &opcode, &event, &error);
  }
#endif
  (void)display;
  return false;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

RenderingFacts probe_rendering() {
  RenderingFacts facts;
  facts.gpu_render_node = openable_render_node();
  facts.direct_rendering = display_offers_direct_rendering();
  const std::string software = environment("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty and "0" all mean not forced; "1" counts as forced, and so does any other text,
  // even "false".
  facts.software_forced = !software.empty() && software != "0";
  facts.requested = environment("EMBERWICK_COMPOSITING");
  return facts;
}

// GDK must have opened its default display first, otherwise the answer is false whatever the
// hardware.
bool display_offers_direct_rendering() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && offers_direct_rendering(display);
}

}  // namespace emberwick::shell::gtk
