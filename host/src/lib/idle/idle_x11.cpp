#include "idle/idle_x11.hpp"

#include <xcb/screensaver.h>

#include "glue/xcb.hpp"

namespace brrap {

namespace {

// The display name picks the screen by its place in the set-up's list.
const xcb_screen_t* find_screen(xcb_connection_t* connection, int number) {
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (; roots.rem > 0; xcb_screen_next(&roots), --number)
    if (number == 0) return roots.data;
  return nullptr;
}

}  // namespace

IdleQueryResult query_x11_idle_time(const char* display_name) {
  if (!display_name) return Failure{"DISPLAY is not set"};
  int screen_number = 0;
  xcb::ConnectionPtr connection(xcb_connect(display_name, &screen_number));
  if (xcb_connection_has_error(connection.get())) return Failure{"cannot connect to the X server"};
  const xcb_screen_t* screen = find_screen(connection.get(), screen_number);
  if (!screen) return Failure{"the X server has no such screen"};

  const auto* extension = xcb_get_extension_data(connection.get(), &xcb_screensaver_id);
  if (!extension || !extension->present) return Failure{"no MIT-SCREEN-SAVER extension"};
  auto [version, version_error] = xcb::wait_reply<xcb_screensaver_query_version_reply_t>(
      connection.get(), xcb_screensaver_query_version(connection.get(), 1, 0),
      xcb_screensaver_query_version_reply);
  if (!version) return Failure{"MIT-SCREEN-SAVER QueryVersion failed"};

  auto [info, info_error] = xcb::wait_reply<xcb_screensaver_query_info_reply_t>(
      connection.get(), xcb_screensaver_query_info(connection.get(), screen->root),
      xcb_screensaver_query_info_reply);
  if (!info) return Failure{"MIT-SCREEN-SAVER QueryInfo failed"};
  return IdleDuration::from_milliseconds(info->ms_since_user_input);
}

}  // namespace brrap
