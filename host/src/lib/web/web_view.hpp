// The web view that shows the page: its own ephemeral, sandboxed WebKit
// context, the page files served under an address scheme of the program's,
// and the navigation rules that keep foreign pages away from the command
// bridge.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "web/engine_settings.hpp"
#include "web/page_files.hpp"
#include "web/request.hpp"

namespace brrap {

class Window;

// Offered each link the user opens away from the page (in a new window, or
// with Control or Shift held); true when it has taken the link, which the
// view then leaves alone.
using LinkHandler = std::function<bool(std::string_view uri)>;

// What a view serves and whom it tells.
struct ViewSetup {
  // Served under "<page_scheme>://localhost"; must outlive the view.
  const PageFiles* page_files = nullptr;
  std::string page_scheme;
  // Vite's address, used instead of the page files when not empty.
  std::string dev_url;
  // Lets a WebDriver client take the view over; what it is shown of us.
  bool automation = false;
  std::string product_name;
  std::string version;
  // What the engine is set to, and the names the page meets the host under.
  EngineSettings engine;
  // Takes every page command, marked with the view's window and whether the
  // page that sent it is one of ours.
  RequestHandler on_request;
  LinkHandler on_link;
};

// The view lives as long as `window`, which its requests name.
WebKitWebView* create_web_view(ViewSetup setup, Window* window);
// Loads the page file `content`, from Vite's server when the view has its
// address.
// When the page's process ends, the view writes a line and loads the page
// again, with the engine settings' reload marker after the address; the
// view ends it itself once it passes the engine settings' memory limit.
void load_page(WebKitWebView* view, const std::string& content);

// Tells the page of something it did not ask about: the DOM event named
// with the engine settings' event prefix and `event`, on its window, with `detail`, after what the view
// has sent it already (answers included).
void emit_to_page(WebKitWebView* view, std::string_view event, const Json& detail);

}  // namespace brrap
