// The X server's count of milliseconds since the last user input, through
// the MIT-SCREEN-SAVER extension.
#pragma once

#include "idle/idle.hpp"

namespace brrap {

// A new connection for this one query; null means DISPLAY is unset.
IdleQueryResult query_x11_idle_time(const char* display_name);

}  // namespace brrap
