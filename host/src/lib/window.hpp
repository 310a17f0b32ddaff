// A window of the application: a GTK window holding the web view that shows
// the page. Window operations report success or an error; callers decide
// whether to care.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "description.hpp"
#include "glue/glib.hpp"
#include "glue/gtk.hpp"
#include "result.hpp"

namespace brrap {

class App;

// The application's icon as GDK draws it; shares the description's pixels.
glib::RefPtr<GdkPixbuf> icon_pixbuf(const Icon& icon);

class Window {
 public:
  Window(App& app, const WindowDefinition& definition, const Icon& icon);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* web_view() const { return web_view_; }

  Result<void> show();
  Result<void> hide();
  Result<void> unminimize();
  Result<void> set_focus();
  // A minimized window counts as visible.
  Result<bool> is_visible() const;

 private:
  static gboolean delete_event_cb(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean focus_event_cb(GtkWidget* widget, GdkEventFocus* event, gpointer self) noexcept;

  App& app_;
  std::string label_;
  gtk::WidgetPtr<GtkWindow> window_;
  WebKitWebView* web_view_ = nullptr;
};

}  // namespace brrap
