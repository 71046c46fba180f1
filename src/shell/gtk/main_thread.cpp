#include <glib.h>

#include "shell/gtk/native_shell.hpp"

namespace emberwick::shell::gtk {
namespace {

class GlibMainThread final : public MainThread {
 public:
  void post(std::function<void()> work) override {
    // Always deferred, even when posted from the main thread itself, so an
    // answer never runs inside the call that asked for it.
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

}  // namespace

std::unique_ptr<MainThread> make_main_thread() { return std::make_unique<GlibMainThread>(); }

}  // namespace emberwick::shell::gtk
