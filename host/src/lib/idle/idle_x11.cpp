/*
 * Asks an X server for the time since the last input, waiting for each reply. connect_to opens the
 * connection, finds the root window and checks for the extension; ask_idle then makes the one
 * request that gives the time. query_x11_idle_time does both and closes the connection, while
 * X11Idle keeps connection and root window and connects again only when it must.
 */
#include "idle/idle_x11.hpp"

#include <xcb/screensaver.h>

namespace brrap {

namespace {

// The display name picks the screen by its place in the set-up's list.
const xcb_screen_t* find_screen(xcb_connection_t* connection, int number) {
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The number counts down as the list advances: for ":0.1" it starts at 1, so the second screen
  // is returned. A number past the end gives null.
  for (; roots.rem > 0; xcb_screen_next(&roots), --number)
    if (number == 0) return roots.data;
  return nullptr;
}

// A connection ready for the idle query, and the root window it asks of.
struct Connected {
  xcb::ConnectionPtr connection;
  xcb_window_t root = 0;
};

Result<Connected> connect_to(const char* display_name) {
  if (!display_name) return Failure{"DISPLAY is not set"};
  int screen_number = 0;
  xcb::ConnectionPtr connection(xcb_connect(display_name, &screen_number));
  // xcb_connect returns an object even on failure, so the error state is tested and not the
  // pointer.
  if (xcb_connection_has_error(connection.get())) return Failure{"cannot connect to the X server"};
  const xcb_screen_t* screen = find_screen(connection.get(), screen_number);
  if (!screen) return Failure{"the X server has no such screen"};

  const auto* extension = xcb_get_extension_data(connection.get(), &xcb_screensaver_id);
  if (!extension || !extension->present) return Failure{"no MIT-SCREEN-SAVER extension"};
  auto [version, version_error] = xcb::wait_reply<xcb_screensaver_query_version_reply_t>(
      connection.get(), xcb_screensaver_query_version(connection.get(), 1, 0),
      xcb_screensaver_query_version_reply);
  if (!version) return Failure{"MIT-SCREEN-SAVER QueryVersion failed"};
  // The screen lies in memory that belongs to the connection; moving its owner leaves that in
  // place, so root can still be read.
  return Connected{std::move(connection), screen->root};
}

IdleQueryResult ask_idle(xcb_connection_t* connection, xcb_window_t root) {
  auto [info, info_error] = xcb::wait_reply<xcb_screensaver_query_info_reply_t>(
      connection, xcb_screensaver_query_info(connection, root), xcb_screensaver_query_info_reply);
  if (!info) return Failure{"MIT-SCREEN-SAVER QueryInfo failed"};
  return IdleDuration::from_milliseconds(info->ms_since_user_input);
}

}  // namespace

IdleQueryResult query_x11_idle_time(const char* display_name) {
  auto connected = connect_to(display_name);
  if (!connected) return connected.error();
  return ask_idle(connected->connection.get(), connected->root);
}

IdleQueryResult X11Idle::query(const char* display_name) {
  if (!display_name) {
    connection_.reset();
    return Failure{"DISPLAY is not set"};
  }
  bool fresh = !connection_ || display_name_ != display_name;
  if (fresh) return connect(display_name);
  auto idle = ask();
  // A connection that broke since the last query (the server restarted)
  // is made again at once, so that this query still answers.
  if (!idle && xcb_connection_has_error(connection_.get())) return connect(display_name);
  return idle;
}

IdleQueryResult X11Idle::connect(const std::string& display_name) {
  // Dropped first, so that a failed attempt leaves none and the next query starts afresh.
  connection_.reset();
  display_name_ = display_name;
  auto connected = connect_to(display_name.c_str());
  if (!connected) return connected.error();
  connection_ = std::move(connected->connection);
  root_ = connected->root;
  auto idle = ask();
  if (!idle) connection_.reset();
  return idle;
}

IdleQueryResult X11Idle::ask() const { return ask_idle(connection_.get(), root_); }

}  // namespace brrap
