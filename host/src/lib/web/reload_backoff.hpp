// How long the view waits before it loads the page again after the page's
// process ended. A process that dies at every load (a page that crashes
// the engine, a runaway page killed at its memory limit) would otherwise be
// started again more than once a second for as long as it lasts.
#pragma once

#include <chrono>
#include <optional>

namespace brrap {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  // A page loaded again that lives this long ends the series of crashes.
  static constexpr std::chrono::seconds kQuiet{60};
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{60};

  // The wait before the next load, for a process that ended at `now`: none
  // for the first ending, or the first after a quiet minute; then 1 s,
  // doubled at each ending up to a minute.
  std::chrono::seconds after_ending(Clock::time_point now);

 private:
  // When the page was, or will be, loaded again after the last ending.
  std::optional<Clock::time_point> reloaded_;
  std::chrono::seconds wait_{0};
};

}  // namespace brrap
