// The X server's count of milliseconds since the last user input, through
// the MIT-SCREEN-SAVER extension.
#pragma once

#include <string>

#include "glue/xcb.hpp"
#include "idle/idle.hpp"

namespace brrap {

// A new connection for this one query; null means DISPLAY is unset.
IdleQueryResult query_x11_idle_time(const char* display_name);

// One connection kept from query to query, so that each costs one round
// trip to the server instead of a connection's set-up and four; made again
// when the display changes or the connection broke (the server restarted).
class X11Idle {
 public:
  IdleQueryResult query(const char* display_name);

 private:
  IdleQueryResult connect(const std::string& display_name);
  IdleQueryResult ask() const;

  std::string display_name_;
  xcb::ConnectionPtr connection_;
  xcb_window_t root_ = 0;
};

}  // namespace brrap
