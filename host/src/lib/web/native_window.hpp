// The toolkit's own objects behind a Window, for what hands them to GTK or
// WebKit itself: a dialog's parent, and the tests that read the window and
// run scripts in its view. Everything else goes through Window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "glue/gtk.hpp"
#include "web/window.hpp"

namespace brrap {

struct Window::Native {
  Window* owner = nullptr;
  WindowEventCallback on_event;
  gtk::WidgetPtr<GtkWindow> window;
  WebKitWebView* web_view = nullptr;
};

inline GtkWindow* gtk_window_of(const Window& window) { return window.native().window.get(); }
inline WebKitWebView* web_view_of(const Window& window) { return window.native().web_view; }

}  // namespace brrap
