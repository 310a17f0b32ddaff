// How the host treats the window `main`: a close request only hides it, and
// the show sequence brings it back.
#pragma once

#include "web/window.hpp"

namespace brrap {

// Show, unminimize, set focus, in this order; a window that cannot take
// the focus is left shown without it. What the page's show_main_window,
// the tray's "Show" and a second start of the program each do.
void apply_show_sequence(Window& window);

// The window-event handler: acts on close requests only.
void on_window_event(Window& window, WindowEvent& event);

}  // namespace brrap
