// A window of the application: a GTK window holding the web view that shows
// the page. It tells of close requests and focus through its event
// callback; showing and hiding cannot fail, giving focus can.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/icon.hpp"
#include "base/result.hpp"
#include "glue/gtk.hpp"
#include "web/description_record.hpp"
#include "web/web_view.hpp"

namespace brrap {

class Window;

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Other };
  Kind kind;
  // Set by the handler of a close request to keep the window.
  bool prevent_close = false;
};

using WindowEventCallback = std::function<void(Window&, WindowEvent&)>;

class Window {
 public:
  // The view is made from `view`; its requests name this window.
  Window(const WindowDefinition& definition, const Icon& icon, WindowEventCallback on_event,
         ViewSetup view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* web_view() const { return web_view_; }

  // See `emit_to_page`.
  void emit(std::string_view event, const Json& detail) { emit_to_page(web_view_, event, detail); }

  void show();
  void hide();
  void unminimize();
  Result<void> set_focus();
  // A minimized window counts as visible.
  bool is_visible() const;

 private:
  static gboolean delete_event_cb(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean focus_event_cb(GtkWidget* widget, GdkEventFocus* event, gpointer self) noexcept;

  WindowEventCallback on_event_;
  std::string label_;
  gtk::WidgetPtr<GtkWindow> window_;
  WebKitWebView* web_view_ = nullptr;
};

}  // namespace brrap
