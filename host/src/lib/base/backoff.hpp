// How long to wait before trying again after something failed: the page's
// process that ended, a compositor that would not answer, the program
// itself ended by a crash. One that fails at every try would otherwise be
// tried again more than once a second for as long as it lasts.
#pragma once

#include <chrono>
#include <optional>

namespace brrap {

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  // A try that lives this long ends the series of failures.
  static constexpr std::chrono::seconds kQuiet{60};
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{60};

  // The wait before the next try, for a failure at `now`: none for the
  // first failure, or the first after a quiet minute; then 1 s, doubled at
  // each failure up to a minute.
  std::chrono::seconds after_failure(Clock::time_point now);

 private:
  // When the thing was, or will be, tried again after the last failure.
  std::optional<Clock::time_point> retried_;
  std::chrono::seconds wait_{0};
};

}  // namespace brrap
