/*
 * Checks an address against the opener's scheme list before GIO launches it, giving a refusal or a
 * launch failure back as an error.
 */
#include "url_opener.hpp"

#include <gio/gio.h>

#include <string>

#include "glue/glib.hpp"
#include "grants.hpp"

namespace brrap {

bool is_outward_link(std::string_view uri) {
  // Something must follow the scheme, so an address equal to it is refused.
  for (const auto& scheme : opener_url_schemes())
    if (uri.starts_with(scheme) && uri.size() > scheme.size()) return true;
  return false;
}

Result<void> open_with_desktop(std::string_view uri) {
  if (!is_outward_link(uri)) return Error{"Not allowed to open url " + std::string(uri)};
  glib::Error error;
  std::string address(uri);
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, error.out()))
    return Error{error.message()};
  return {};
}

}  // namespace brrap
