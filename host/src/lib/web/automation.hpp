// Remote control of the page by a WebDriver client, for end-to-end tests,
// through WebKit's inspector server on the address its environment variable
// names. Whether to allow it is the program's to say.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace brrap {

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
