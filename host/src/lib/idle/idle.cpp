#include "idle/idle.hpp"

#include <cstdlib>
#include <cstring>

#include "base/diagnostics.hpp"
#include "idle/idle_bus.hpp"
#include "idle/idle_x11.hpp"

namespace brrap {

SessionKind session_kind() {
  const char* kind = std::getenv("XDG_SESSION_TYPE");
  return kind && std::strcmp(kind, "wayland") == 0 ? SessionKind::wayland : SessionKind::x11;
}

IdleQueryResult query_idle_time() {
  if (session_kind() == SessionKind::wayland) return query_bus_idle_time(session_bus_address());
  return query_x11_idle_time(std::getenv("DISPLAY"));
}

std::uint64_t IdleAvailability::record(const IdleQueryResult& result) {
  if (!result) {
    if (!reason_) write_line(stderr, "Idle time unavailable: " + result.error().text);
    reason_ = result.error().text;
    return 0;
  }
  if (reason_) write_line(stdout, "Idle time available again");
  reason_.reset();
  return result->seconds;
}

}  // namespace brrap
