// The compositor's own idle protocol, for Wayland sessions whose bus has no
// idle monitor (KDE Plasma, wlroots compositors such as sway):
// ext_idle_notifier_v1 where offered, else org_kde_kwin_idle. Neither
// answers a question: both only tell when the seat has gone a set time
// without input and when input comes again. So, unlike the other sources,
// this one keeps a connection and a notification open between queries and
// counts from the moment the compositor said "idle".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/backoff.hpp"
#include "idle/idle.hpp"

namespace brrap {

class CompositorIdle {
 public:
  // A compositor answers a round trip in well under a millisecond; one that
  // has not finished the two of a connection in this time is taken for
  // hung, and tried again later.
  static constexpr std::chrono::milliseconds kConnectWithin{2000};
  // A compositor tells of a change of the seat, a couple of times a second
  // at most; this many events within a second is a compositor gone wrong,
  // whose connection is dropped before it eats the GUI thread.
  static constexpr int kMostEventsPerSecond = 1000;

  CompositorIdle();
  ~CompositorIdle();
  CompositorIdle(const CompositorIdle&) = delete;
  CompositorIdle& operator=(const CompositorIdle&) = delete;

  // Answers from what the compositor named by `display` (a WAYLAND_DISPLAY
  // value) has told, at once: it never waits for the compositor. It starts
  // connecting when it holds no connection, when the compositor went away
  // or when another display is named; until that connection is made it
  // answers what the last try met (0 before the first). A failed try is
  // followed by the next only after a wait that grows while they fail
  // (Backoff). Right after a connection the compositor has said nothing
  // yet, so the count starts at 0 however long the seat has been idle
  // before.
  //
  // Only for the thread that runs the default main context: the connection
  // is made and its events read there, a batch at a time, as they arrive.
  IdleQueryResult query(const std::string& display);

  // The protocol of the connection it holds, "ext_idle_notifier_v1" or
  // "org_kde_kwin_idle"; none while it holds none or is still connecting.
  std::optional<std::string> protocol() const;

  // Whether a connection is being made, whose outcome a later query tells.
  bool connecting() const;

 private:
  struct Connection;
  Result<std::unique_ptr<Connection>> connect(const std::string& display);
  void failed(const Failure& reason, Backoff::Clock::time_point at);

  std::unique_ptr<Connection> connection_;
  // What the last try met, until one succeeds.
  std::optional<Failure> last_failure_;
  Backoff backoff_;
  Backoff::Clock::time_point next_try_{};
};

// The one the program's idle query uses.
CompositorIdle& compositor_idle();

// The Wayland client library's own messages (a compositor's protocol error
// text among them), for the whole process, each as one line of ours on
// standard error (library_line): once, at start.
void route_wayland_messages();

}  // namespace brrap
