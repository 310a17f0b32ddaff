// The tray indicator with its two-item menu: the way back to a closed window
// and the only way to end the program.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "web/framework.hpp"

namespace brrap {

// The setup action's second step, after the audio worker: builds the menu
// and the indicator, attaches the menu's handler and leaves the indicator
// with the host until the event loop ends.
Result<void> build_tray(Host& host);

// "quit" asks for the end of the program with status 0; "show" brings the
// window `main` back. Writes nothing.
void on_menu_event(Host& host, std::string_view item_id);

}  // namespace brrap
