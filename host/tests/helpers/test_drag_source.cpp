// A window to drag files from, as a file manager's is: whatever the pointer
// drags out of it with the first button carries the URIs given, as
// text/uri-list.
//
//   DISPLAY=:N test_drag_source URI...
//
// Shows a 120x120 window titled "Drag source" at the screen's top left.
// Writes one line per event on standard output, flushed:
//   "ready", once the window is shown;
//   "sent", each time a drop target takes the URIs;
//   "ended", when a drag ends, taken or not.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<gchar*> uris;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void data_get_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) noexcept {
  gtk_selection_data_set_uris(data, uris.data());
  say("sent");
}

void drag_end_cb(GtkWidget*, GdkDragContext*, gpointer) noexcept { say("ended"); }

gboolean mapped_cb(GtkWidget*, GdkEvent*, gpointer) noexcept {
  say("ready");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: test_drag_source URI...\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  uris.assign(argv + 1, argv + argc);
  uris.push_back(nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(data_get_cb), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(drag_end_cb), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped_cb), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
