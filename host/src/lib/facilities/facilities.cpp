#include "facilities/facilities.hpp"

#include "facilities/autostart.hpp"
#include "facilities/dialog.hpp"
#include "facilities/url_opener.hpp"

namespace brrap {

namespace {

// A facility that implements none of its commands: the page is granted
// none of them, or none that the program uses, so each answers "not found".
Facility facility(std::string name, decltype(Facility::handle) handle = nullptr) {
  return Facility{.name = std::move(name), .handle = std::move(handle)};
}

}  // namespace

std::vector<Facility> host_facilities() {
  return {
      facility("shell"),
      facility("notification"),
      facility("process"),
      facility("autostart",
               [](std::string_view command, Request& request, App& app) {
                 return handle_autostart_command(command, request, app, {"--minimized"});
               }),
      facility("store"),
      facility("dialog", handle_dialog_command),
      facility("opener", handle_opener_command),
  };
}

}  // namespace brrap
