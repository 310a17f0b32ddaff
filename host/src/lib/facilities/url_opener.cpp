#include "facilities/url_opener.hpp"

#include <gio/gio.h>

#include <string>

#include "glue/glib.hpp"
#include "web/arguments.hpp"
#include "web/engine_settings.hpp"

namespace brrap {

namespace {

// The names every address the opener may open starts with.
constexpr std::string_view kOutwardSchemes[] = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

bool is_outward_link(std::string_view uri) {
  for (auto scheme : kOutwardSchemes)
    if (uri.starts_with(scheme) && uri.size() > scheme.size()) return true;
  return false;
}

Result<void> open_with_desktop(std::string_view uri) {
  if (!is_outward_link(uri)) return Failure{"Not allowed to open url " + std::string(uri)};
  // The handler is the user's program (a browser, a mail client), and
  // another WebKit among them would take our engine's settings for its own.
  auto context = glib::take_ref(g_app_launch_context_new());
  for (const auto& name : engine_only_variables())
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  glib::Error error;
  std::string address(uri);
  if (!g_app_info_launch_default_for_uri(address.c_str(), context.get(), error.out()))
    return Failure{error.message()};
  return {};
}

bool open_outward_link(std::string_view uri) {
  if (!is_outward_link(uri)) return false;
  (void)open_with_desktop(uri);
  return true;
}

void opener_open_url(Request& request) {
  auto url = arg<std::string>(request, "url");
  if (!url) {
    request.respond(url.error());
    return;
  }
  request.respond(reply(open_with_desktop(*url)));
}

}  // namespace brrap
