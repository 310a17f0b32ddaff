// Whole seconds since the last keyboard or pointer input of the session,
// from the session bus's idle monitor (Wayland) or the X server's
// screen-saver extension (every other session).
#pragma once

#include <cstdint>

#include "base/result.hpp"

namespace brrap {

struct IdleDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  static IdleDuration from_milliseconds(std::uint64_t milliseconds) {
    return {milliseconds / 1000, static_cast<std::uint32_t>(milliseconds % 1000) * 1'000'000};
  }
  std::uint64_t milliseconds() const { return seconds * 1000 + nanoseconds / 1'000'000; }
  bool operator==(const IdleDuration&) const = default;
};

// The failure's reason never leaves the query; it is there for the reader
// of a test or a debugger.
using IdleQueryResult = Result<IdleDuration>;

enum class SessionKind { wayland, x11 };

// Read afresh at every query, so a session that changes kind is followed.
SessionKind session_kind();

// One fresh query on the source the session kind selects; no fallback to
// the other source, nothing kept for the next query.
IdleQueryResult query_idle_time();

// The page command: a fresh query every time; 0 when no source answers.
std::uint64_t get_idle_time();

}  // namespace brrap
