#include "commands.hpp"

#include "main_window.hpp"

namespace brrap {

bool dispatch_command(Request& request, App&) {
  if (request.name == "show_main_window") {
    if (request.window) show_main_window(*request.window);
    request.respond(Json(nullptr));
    return true;
  }
  return false;
}

}  // namespace brrap
