// The compositor's own idle protocol, for Wayland sessions whose bus has no
// idle monitor (KDE Plasma, wlroots compositors such as sway):
// ext_idle_notifier_v1 where offered, else org_kde_kwin_idle. Neither
// answers a question: both only tell when the seat has gone a set time
// without input and when input comes again. So, unlike the other sources,
// this one keeps a connection and a notification open between queries and
// counts from the moment the compositor said "idle".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "idle/idle.hpp"

namespace brrap {

class CompositorIdle {
 public:
  CompositorIdle();
  ~CompositorIdle();
  CompositorIdle(const CompositorIdle&) = delete;
  CompositorIdle& operator=(const CompositorIdle&) = delete;

  // Answers from what the compositor named by `display` (a WAYLAND_DISPLAY
  // value) has told, without a round trip. It connects first when it holds
  // no connection, when the compositor went away or when another display is
  // named; that costs two round trips, each given a bound. Right after a
  // connection the compositor has said nothing yet, so the count starts at
  // 0 however long the seat has been idle before.
  //
  // Only for the thread that runs the default main context: the events are
  // read there as they arrive, so the moment the seat went idle is known.
  IdleQueryResult query(const std::string& display);

  // The protocol of the connection it holds, "ext_idle_notifier_v1" or
  // "org_kde_kwin_idle"; none while it holds none.
  std::optional<std::string> protocol() const;

 private:
  struct Connection;
  static Result<std::unique_ptr<Connection>> connect(const std::string& display);

  std::unique_ptr<Connection> connection_;
};

// The one the program's idle query uses.
CompositorIdle& compositor_idle();

}  // namespace brrap
