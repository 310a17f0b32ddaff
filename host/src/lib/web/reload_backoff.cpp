#include "web/reload_backoff.hpp"

#include <algorithm>

namespace brrap {

std::chrono::seconds ReloadBackoff::after_ending(Clock::time_point now) {
  // Quiet is counted from the load that followed the last ending, so a page
  // that waited a minute and died at once is not taken for a quiet one.
  if (!reloaded_ || now - *reloaded_ >= kQuiet)
    wait_ = std::chrono::seconds(0);
  else
    wait_ = wait_ == std::chrono::seconds(0) ? kFirstWait : std::min(wait_ * 2, kLongestWait);
  reloaded_ = now + wait_;
  return wait_;
}

}  // namespace brrap
