/*
 * Hides the window on a close request and keeps it for a later show.
 */
#include "app/main_window.hpp"

#include <cstdio>

#include "base/diagnostics.hpp"

namespace brrap {

void apply_show_sequence(Window& window) {
  window.show();
  window.unminimize();
  (void)window.set_focus();
}

void on_window_event(Window& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  write_line(stdout, "Close Requested - Hiding");
  window.hide();
  // Hiding alone does not cancel the close that was requested.
  event.prevent_close = true;
}

}  // namespace brrap
