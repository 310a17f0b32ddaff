#include "base/backoff.hpp"

#include <algorithm>

namespace brrap {

std::chrono::seconds Backoff::after_failure(Clock::time_point now) {
  // Quiet is counted from the try that followed the last failure, so one
  // that waited a minute and failed at once is not taken for a quiet one.
  if (!retried_ || now - *retried_ >= kQuiet)
    wait_ = std::chrono::seconds(0);
  else
    wait_ = wait_ == std::chrono::seconds(0) ? kFirstWait : std::min(wait_ * 2, kLongestWait);
  retried_ = now + wait_;
  return wait_;
}

}  // namespace brrap
