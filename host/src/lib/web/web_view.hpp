// The web view that shows the page: its own ephemeral, sandboxed WebKit
// context, the page files served under an address scheme of the program's,
// and the navigation rules that keep foreign pages away from the command
// bridge.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/view_setup.hpp"

namespace brrap {

class Window;

// The view lives as long as `window`, which its requests name.
WebKitWebView* create_web_view(ViewSetup setup, Window* window);
// Loads the page file `content`, from Vite's server when the view has its
// address.
// When the page's process ends, the view writes a line and loads the page
// again, with the engine settings' reload marker after the address; the
// view ends it itself once it passes the engine settings' memory limit.
void load_page(WebKitWebView* view, const std::string& content);

// The paths of the regular local files of the latest drop on the view, once:
// a page's drop names no path, so the page asks for them as it takes a drop.
std::vector<std::string> take_dragged_files(WebKitWebView* view);

// Tells the page of something it did not ask about: the DOM event named
// with the engine settings' event prefix and `event`, on its window, with `detail`, after what the view
// has sent it already (answers included).
void emit_to_page(WebKitWebView* view, std::string_view event, const Json& detail);

}  // namespace brrap
