// A window that offers one file for dragging, as a desktop's file manager
// does, so that the end-to-end suite can drop a real file on the launcher:
//
//   e2e_drag_source FILE X Y
//
// shows a 120 × 80 window at X, Y whose whole area drags FILE's address
// as text/uri-list. It exits when the drag ends or after a minute.

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace {

std::string uri_of(const char* path) {
  gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
  const gchar* uris[] = {static_cast<const std::string*>(uri)->c_str(), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }

gboolean on_timeout(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) {
    g_printerr("usage: e2e_drag_source FILE X Y\n");
    return 2;
  }
  std::string uri = uri_of(argv[1]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("file"));
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), &uri);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_timeout_add_seconds(60, on_timeout, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
