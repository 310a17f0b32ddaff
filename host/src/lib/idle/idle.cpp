/*
 * Tells how long the session has been idle: X11 sessions are queried on the spot, Wayland ones
 * through the session bus, with the compositor as fallback when the bus has no monitor. One bus
 * query is out at a time; `query` returns the stored answer, while `ask` waits for a query begun
 * after it was called.
 */
#include "idle/idle.hpp"

#include <cstdlib>
#include <cstring>

#include "base/diagnostics.hpp"
#include "base/diagnostic_line.hpp"
#include "idle/idle_bus.hpp"
#include "idle/idle_compositor.hpp"
#include "idle/idle_x11.hpp"

namespace brrap {

SessionKind session_kind() {
  const char* kind = std::getenv("XDG_SESSION_TYPE");
  return kind && std::strcmp(kind, "wayland") == 0 ? SessionKind::wayland : SessionKind::x11;
}

IdleSource::IdleSource() : x11_(std::make_unique<X11Idle>()) {}
IdleSource::~IdleSource() = default;

void IdleSource::ask_bus() {
  asking_ = true;
  answered_by_this_ = std::move(answered_by_next_);
  answered_by_next_.clear();
  ask_bus_idle_time(session_bus_address(), [this](BusIdleAnswer answer) {
    bus_ = std::move(answer.result);
    monitor_found_ = answer.monitor_found;
    asking_ = false;
    // Taken out before `ask_bus` below refills the list with the callers of the next query.
    auto waiting = std::move(answered_by_this_);
    answered_by_this_.clear();
    // Asked while this query was out: their answer is the next one's.
    if (!answered_by_next_.empty()) ask_bus();
    if (waiting.empty()) return;
    const auto result = latest();
    for (auto& done : waiting) done(result);
  });
}

IdleQueryResult IdleSource::latest() const {
  if (!bus_) return IdleDuration{};
  if (*bus_ || monitor_found_) return *bus_;
  // KDE Plasma and the wlroots compositors put no idle monitor on the bus:
  // there the bus source alone would answer 0 forever.
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return *bus_;
  auto compositor = compositor_idle().query(display);
  if (!compositor) return Failure{bus_->error().text + "; " + compositor.error().text};
  return compositor;
}

// On Wayland this does not wait for the query it starts, so a poll usually gets what an earlier
// one brought in.
IdleQueryResult IdleSource::query() {
  if (session_kind() == SessionKind::x11) return x11_->query(std::getenv("DISPLAY"));
  if (!asking_) ask_bus();
  return latest();
}

void IdleSource::ask(std::function<void(IdleQueryResult)> done) {
  if (session_kind() == SessionKind::x11) {
    done(x11_->query(std::getenv("DISPLAY")));
    return;
  }
  // Queued before `ask_bus`, which moves the list into the query it starts; added afterwards,
  // `done` would wait for another one.
  answered_by_next_.push_back(std::move(done));
  if (!asking_) ask_bus();
}

IdleSource& idle_source() {
  static IdleSource source;
  return source;
}

IdleQueryResult query_idle_time() { return idle_source().query(); }

void ask_idle_time(std::function<void(IdleQueryResult)> done) { idle_source().ask(std::move(done)); }

// Logs changes, not every failure: two failures and then 12 seconds give one "unavailable" line,
// silence and "available again", and return 0, 0 and 12.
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
