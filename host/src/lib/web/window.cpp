#include "web/window.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "base/diagnostics.hpp"
#include "glue/glib.hpp"
#include "web/native_window.hpp"
#include "web/view_holder.hpp"
#include "web/web_view.hpp"

namespace brrap {

namespace {

// The time to ask the window manager to activate the window with. GTK
// sends the time of the last input the program saw, which is none while
// the program has only been asked by its page, its tray menu or a second
// start; and a window manager with focus-stealing prevention (mutter)
// refuses a request without a time. The event that asked, if any, else the
// X server's time now.
guint32 activation_time(GtkWidget* widget) {
  guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
  if (time == GDK_CURRENT_TIME) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && GDK_IS_X11_WINDOW(window)) time = gdk_x11_get_server_time(window);
  }
#endif
  return time;
}

void tell(Window::Native& native, WindowEvent& event, const char* handler) noexcept {
  try {
    if (native.on_event) native.on_event(*native.owner, event);
  } catch (...) {
    report_caught(handler);
  }
}

gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  tell(*static_cast<Window::Native*>(data), event, "the window's close handler");
  return event.prevent_close ? TRUE : FALSE;
}

gboolean focus_event_cb(GtkWidget*, GdkEventFocus* focus, gpointer data) noexcept {
  WindowEvent event{focus->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  tell(*static_cast<Window::Native*>(data), event, "the window's focus handler");
  return FALSE;
}

}  // namespace

Window::Window(const WindowDefinition& definition, const Icon& icon, WindowEventCallback on_event,
               ViewSetup view)
    : label_(definition.label), native_(std::make_unique<Native>()) {
  native_->owner = this;
  native_->on_event = std::move(on_event);
  native_->window = gtk::own(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  auto* window = native_->window.get();
  gtk_window_set_title(window, definition.title.c_str());
  gtk_window_set_decorated(window, definition.decorations);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, definition.focus);
  // The window manager picks the size it draws from the list; the default
  // icon comes first.
  auto sizes = gtk::icon_sizes(icon);
  GList* list = nullptr;
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) list = g_list_prepend(list, it->get());
  gtk_window_set_icon_list(window, list);
  g_list_free(list);

  auto holder_name = view.product_name;
  auto* web_view = native_->web_view = create_web_view(std::move(view), this);
  // A window that cannot be resized takes its size from its content's
  // request, so the inner size lives on the view.
  gtk_widget_set_size_request(GTK_WIDGET(web_view), definition.width, definition.height);
  gtk_window_set_default_size(window, definition.width, definition.height);
  gtk_window_set_resizable(window, definition.resizable);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  // In the window first: its object finds its place among the window's.
  present_view_holder(web_view, holder_name);
  gtk_widget_show(GTK_WIDGET(web_view));

  g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), native_.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_event_cb), native_.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_event_cb), native_.get());

  load_page(web_view, definition.content);
  if (definition.visible) {
    gtk_widget_show(GTK_WIDGET(window));
  } else {
    // The window exists from the start, hidden; GTK would tell the window
    // manager its size only when first shown, so say it now.
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = definition.width;
    geometry.min_height = geometry.max_height = definition.height;
    auto hints = definition.resizable ? GDK_HINT_MIN_SIZE
                                      : GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, hints);
    gtk_window_resize(window, definition.width, definition.height);
    gtk_widget_realize(GTK_WIDGET(window));
    gdk_window_set_geometry_hints(gtk_widget_get_window(GTK_WIDGET(window)), &geometry, hints);
  }
}

Window::~Window() = default;

void Window::emit(std::string_view event, const Json& detail) {
  emit_to_page(native_->web_view, event, detail);
}

std::vector<std::string> Window::take_dragged_files() { return brrap::take_dragged_files(native_->web_view); }

void Window::show() { gtk_widget_show(GTK_WIDGET(native_->window.get())); }

void Window::hide() { gtk_widget_hide(GTK_WIDGET(native_->window.get())); }

void Window::unminimize() { gtk_window_deiconify(native_->window.get()); }

Result<void> Window::set_focus() {
  auto* widget = GTK_WIDGET(native_->window.get());
  if (!gtk_widget_get_visible(widget)) return Failure{"the window is not shown"};
  gtk_window_present_with_time(native_->window.get(), activation_time(widget));
  gtk_widget_grab_focus(GTK_WIDGET(native_->web_view));
  return {};
}

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(native_->window.get())); }

}  // namespace brrap
