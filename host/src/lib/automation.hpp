// Remote control of the page by a WebDriver client, for end-to-end tests:
// on only when the environment asks for it, and then only through WebKit's
// inspector server on the address the environment names.
#pragma once

#include <webkit2/webkit2.h>

namespace brrap {

class App;

// The variable of ours that, together with WebKit's own
// WEBKIT_INSPECTOR_SERVER, lets a driver attach.
inline constexpr const char* kAutomationVariable = "BRRAP_AUTOMATION";

bool automation_requested();

// Lets a driver's session take over the window `main`'s view.
void allow_automation(App& app, WebKitWebContext* context);

}  // namespace brrap
