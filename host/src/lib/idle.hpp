// Whole seconds since the last keyboard or pointer input of the session,
// from the session bus's idle monitor (Wayland) or the X server's
// screen-saver extension (every other session).
#pragma once

#include <cstdint>

namespace brrap {

// The page command: a fresh query every time; 0 when no source answers.
std::uint64_t get_idle_time();

}  // namespace brrap
