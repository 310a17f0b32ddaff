// Remote control of the page by a WebDriver client, for end-to-end tests:
// on only when the environment asks for it, and then only through WebKit's
// inspector server on the address the environment names.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace brrap {

// The variable of ours that, together with WebKit's own
// WEBKIT_INSPECTOR_SERVER, lets a driver attach.
inline constexpr const char* kAutomationVariable = "BRRAP_AUTOMATION";

bool automation_requested();

// What a driver's session is shown and takes over.
struct AutomationTarget {
  std::string product_name;
  // "major.minor.patch"
  std::string version;
  std::function<WebKitWebView*()> view;
};

// Lets a driver's session take over the target's view.
void allow_automation(WebKitWebContext* context, AutomationTarget target);

}  // namespace brrap
