// How the web view's own object (the toolkit widget that holds the page) is
// presented to a screen reader.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace brrap {

// WebKitGTK's object for the view reports no name and no state at all, so
// a screen reader that lands on it (the toolkit gives the widget focus at
// each Tab past the page's last control, and whenever the window becomes
// active) says "grayed". Named `name`, it reports the widget's own states
// instead: enabled, sensitive, focusable, focused, visible, showing.
void present_view_holder(WebKitWebView* view, const std::string& name);

}  // namespace brrap
