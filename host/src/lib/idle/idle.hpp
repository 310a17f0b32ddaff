// Whole seconds since the last keyboard or pointer input of the session,
// from the session bus's idle monitor (Wayland), else the compositor's own
// idle protocol (Wayland without one: KDE Plasma, sway), or the X server's
// screen-saver extension (every other session).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The session's idle source, as the page's command asks it once a second
// from the GUI thread, which never waits for it, whatever the source does. An
// X11 session asks the X server afresh each time, over a connection kept
// from query to query (the program's own windows are on that server, and
// wait for it anyway). A Wayland session
// asks its bus without waiting, one query at a time with a short bound;
// `ask` answers with the query it starts, `query` at once with what the
// latest finished query met (0 before the first), for tools that poll; the
// compositor is asked only while the bus cannot be reached or has no idle
// monitor, and answers from its events (see CompositorIdle). Neither falls
// back to X11, nor an X11 session to Wayland.
//
// Only for the thread that runs the default main context, where the
// queries' answers and the compositor's events arrive.
class X11Idle;

class IdleSource {
 public:
  IdleSource();
  ~IdleSource();
  IdleSource(const IdleSource&) = delete;
  IdleSource& operator=(const IdleSource&) = delete;

  IdleQueryResult query();
  // The page's question: `done` is called, from this thread's main context,
  // with what a query started at or after this call met, so that the
  // answer is as current as the source: the bus's query that this call
  // starts (or the one after a query already under way, whose question
  // went out before), within kBusAnswerWithin of its start; X11 and the
  // compositor at once.
  void ask(std::function<void(IdleQueryResult)> done);
  // Whether a bus query is under way, whose answer a later query gives.
  bool asking() const { return asking_; }

 private:
  void ask_bus();
  IdleQueryResult latest() const;

  bool asking_ = false;
  // Those waiting for the query under way, and those for the one after it.
  std::vector<std::function<void(IdleQueryResult)>> answered_by_this_, answered_by_next_;
  std::unique_ptr<X11Idle> x11_;
  // The latest finished bus query's result, and whether it reached an idle
  // monitor; none before the first.
  std::optional<IdleQueryResult> bus_;
  bool monitor_found_ = false;
};

// The one the program's command uses.
IdleSource& idle_source();

// idle_source().query().
IdleQueryResult query_idle_time();

// idle_source().ask(done).
void ask_idle_time(std::function<void(IdleQueryResult)> done);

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
