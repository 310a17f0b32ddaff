// What a window's web view is made from: the page it serves, the engine's
// settings, and whom it tells of the page's requests and links. Names no
// toolkit type, so that what builds windows need not see one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "web/engine_settings.hpp"
#include "web/page_files.hpp"
#include "web/request.hpp"

namespace brrap {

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

}  // namespace brrap
