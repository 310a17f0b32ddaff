// Whole seconds since the last keyboard or pointer input of the session,
// from the session bus's idle monitor (Wayland), else the compositor's own
// idle protocol (Wayland without one: KDE Plasma, sway), or the X server's
// screen-saver extension (every other session).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// A failure carries the reason, which `IdleAvailability` writes to standard
// error and keeps for the page's status card.
using IdleQueryResult = Result<IdleDuration>;

enum class SessionKind { wayland, x11 };

// Read afresh at every query, so a session that changes kind is followed.
SessionKind session_kind();

// One query on the source the session kind selects. A Wayland session asks
// its bus afresh every time, and the compositor only when the bus cannot be
// reached or has no idle monitor; it never falls back to X11, nor an X11
// session to Wayland. Only the compositor's source keeps anything between
// queries, on the thread that runs the default main context, which is
// where this is called.
IdleQueryResult query_idle_time();

// What the user is told about the idle source, which otherwise fails in
// silence: every failure answers 0, as an active user does. One line when
// it starts failing (at start or after a success), one when it answers
// again, never a line per query; and the reason while it fails.
class IdleAvailability {
 public:
  // Answers the query's whole seconds, 0 on failure.
  std::uint64_t record(const IdleQueryResult& result);
  // The latest query's reason; none once a query succeeds, or before the
  // first.
  const std::optional<std::string>& unavailable_reason() const { return reason_; }

 private:
  std::optional<std::string> reason_;
};

}  // namespace brrap
