// The tray icon with its two-item menu: the way back to a closed window and
// the only way to end the program.
#pragma once

#include <string_view>

#include "tray/tray_indicator.hpp"
#include "web/framework.hpp"

namespace brrap {

// Step 2 of the setup action: builds the menu and the icon, attaches both
// handlers and leaves the icon with the application until the process ends.
Result<void> build_tray(App& app);

// "quit" ends the program with status 0; "show" brings the window `main`
// back. Writes nothing.
void on_menu_event(App& app, std::string_view item_id);

// A left click, pressed or released, toggles the window `main`; everything
// else is ignored.
void on_tray_event(App& app, const TrayEvent& event);

}  // namespace brrap
