// The tray icon with its two-item menu.
#pragma once

#include "framework.hpp"

namespace brrap {

// Step 2 of the setup action: builds the menu and the icon and attaches
// their handlers.
Result<void> build_tray(App& app);

}  // namespace brrap
