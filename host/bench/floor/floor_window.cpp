// The floor that any page in this engine pays: one GTK window of the
// program's size with a WebKitGTK view showing a small static page, shown at
// once and hidden (not closed) on a close request, as the program does.
//
//   floor_window [--lean]
//
// --lean applies the engine settings and environment the program uses, so
// the benchmark can tell what they save against the engine's defaults.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "app/engine_policy.hpp"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
    "<body style='background:#111;color:#fff;font-family:sans-serif'><h1>Floor</h1>"
    "<p>A static page.</p></body></html>";

gboolean delete_event_cb(GtkWidget* window, GdkEvent*, gpointer) noexcept {
  gtk_widget_hide(window);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool lean = argc > 1 && std::strcmp(argv[1], "--lean") == 0;
  // The program's own record, so that the floor follows what it chooses.
  const auto engine = brrap::program_engine_settings();
  if (lean) brrap::set_engine_environment(engine, argv);
  gtk_init(&argc, &argv);
  auto* manager = webkit_website_data_manager_new_ephemeral();
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (lean && engine.document_viewer_cache)
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  if (lean && !engine.hardware_acceleration) {
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_widget_set_size_request(GTK_WIDGET(view), 350, 500);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
