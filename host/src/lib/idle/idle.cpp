#include "idle/idle.hpp"

#include <cstdlib>
#include <cstring>

#include "base/diagnostics.hpp"
#include "base/quoted_path.hpp"
#include "idle/idle_bus.hpp"
#include "idle/idle_compositor.hpp"
#include "idle/idle_x11.hpp"

namespace brrap {

SessionKind session_kind() {
  const char* kind = std::getenv("XDG_SESSION_TYPE");
  return kind && std::strcmp(kind, "wayland") == 0 ? SessionKind::wayland : SessionKind::x11;
}

IdleQueryResult query_idle_time() {
  if (session_kind() == SessionKind::x11) return query_x11_idle_time(std::getenv("DISPLAY"));
  bool monitor_found = false;
  auto bus = query_bus_idle_time(session_bus_address(), &monitor_found);
  if (bus || monitor_found) return bus;
  // KDE Plasma and the wlroots compositors put no idle monitor on the bus:
  // there the bus source alone would answer 0 forever.
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return bus;
  auto compositor = compositor_idle().query(display);
  if (!compositor) return Failure{bus.error().text + "; " + compositor.error().text};
  return compositor;
}

std::uint64_t IdleAvailability::record(const IdleQueryResult& result) {
  if (!result) {
    if (!reason_) write_line(stderr, "Idle time unavailable: " + text_for_line(result.error().text));
    reason_ = result.error().text;
    return 0;
  }
  if (reason_) write_line(stdout, "Idle time available again");
  reason_.reset();
  return result->seconds;
}

}  // namespace brrap
