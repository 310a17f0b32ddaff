#include "idle/idle_compositor.hpp"

#include <glib-unix.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "ext-idle-notify-v1-client.h"
#include "glue/glib.hpp"
#include "glue/wayland.hpp"
#include "kde-idle-client.h"

namespace brrap {

namespace {

// The notification's timeout: the compositor says "idle" after this much
// time without input, and the count goes on from there. A whole second is
// as fine as the answer is, and a pause in typing shorter than that sends
// nothing.
constexpr std::uint32_t notify_after_ms = 1000;

// A compositor answers a round trip in well under a millisecond; one that
// takes longer than this at connection is taken for gone, and asked again
// at the next query.
constexpr gint64 answer_within_us = 2 * G_USEC_PER_SEC;

void release_seat(wl_seat* seat) {
  if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
    wl_seat_release(seat);
  else
    wl_seat_destroy(seat);
}

// Reads what has arrived and runs its handlers, without waiting; false
// once the connection is broken.
bool read_arrived(wl_display* display) {
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0) return false;
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&ready, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0;
}

void on_done(void* data, wl_callback*, std::uint32_t) noexcept { *static_cast<bool*>(data) = true; }

const wl_callback_listener done_listener{on_done};

// wl_display_roundtrip with a bound: the compositor has handled every
// request sent before it, and its answers have been dispatched.
bool roundtrip(wl_display* display) {
  bool done = false;
  wayland::ProxyPtr<wl_callback, wl_callback_destroy> callback(wl_display_sync(display));
  if (!callback) return false;
  wl_callback_add_listener(callback.get(), &done_listener, &done);
  const gint64 deadline = g_get_monotonic_time() + answer_within_us;
  while (!done) {
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return false;
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) return false;
    if (done) {
      wl_display_cancel_read(display);
      break;
    }
    const gint64 left = deadline - g_get_monotonic_time();
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    int polled = left > 0 ? poll(&ready, 1, static_cast<int>(left / 1000) + 1) : 0;
    if (polled <= 0) {
      wl_display_cancel_read(display);
      if (polled < 0 && errno == EINTR) continue;
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return false;
  }
  return wl_display_get_error(display) == 0;
}

}  // namespace

struct CompositorIdle::Connection {
  std::string name;
  // Declared first, so that it goes last: every object below is released
  // through it.
  wayland::DisplayPtr display;
  wayland::ProxyPtr<wl_registry, wl_registry_destroy> registry;
  wayland::ProxyPtr<wl_seat, release_seat> seat;
  wayland::ProxyPtr<ext_idle_notifier_v1, ext_idle_notifier_v1_destroy> notifier;
  wayland::ProxyPtr<org_kde_kwin_idle, org_kde_kwin_idle_destroy> kde_idle;
  wayland::ProxyPtr<ext_idle_notification_v1, ext_idle_notification_v1_destroy> notification;
  wayland::ProxyPtr<org_kde_kwin_idle_timeout, org_kde_kwin_idle_timeout_release> kde_timeout;
  glib::SourceId watch;

  bool idle = false;
  // Monotonic microseconds: when the last input was, by the idle event.
  gint64 last_input_us = 0;
  // The compositor hung up or broke the protocol; the next query connects
  // again.
  bool broken = false;

  void went_idle() {
    idle = true;
    last_input_us = g_get_monotonic_time() - gint64{notify_after_ms} * 1000;
  }
  void resumed() { idle = false; }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) noexcept {
    auto* self = static_cast<Connection*>(data);
    const std::string_view offered = interface;
    if (offered == wl_seat_interface.name && !self->seat) {
      auto bound = std::min<std::uint32_t>(version, WL_SEAT_RELEASE_SINCE_VERSION);
      self->seat.reset(
          static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, bound)));
    } else if (offered == ext_idle_notifier_v1_interface.name && !self->notifier) {
      // Bound at the newest version both this build's protocol file and the
      // compositor know.
      auto bound = std::min<std::uint32_t>(version, ext_idle_notifier_v1_interface.version);
      self->notifier.reset(static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, bound)));
    } else if (offered == org_kde_kwin_idle_interface.name && !self->kde_idle) {
      self->kde_idle.reset(static_cast<org_kde_kwin_idle*>(
          wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1)));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) noexcept {}

  static void on_idled(void* data, ext_idle_notification_v1*) noexcept {
    static_cast<Connection*>(data)->went_idle();
  }
  static void on_resumed(void* data, ext_idle_notification_v1*) noexcept {
    static_cast<Connection*>(data)->resumed();
  }
  static void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) noexcept {
    static_cast<Connection*>(data)->went_idle();
  }
  static void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) noexcept {
    static_cast<Connection*>(data)->resumed();
  }

  static gboolean on_events(gint, GIOCondition condition, gpointer data) noexcept {
    auto* self = static_cast<Connection*>(data);
    if (read_arrived(self->display.get()) && !(condition & (G_IO_HUP | G_IO_ERR)))
      return G_SOURCE_CONTINUE;
    self->broken = true;
    self->watch.forget();
    return G_SOURCE_REMOVE;
  }

  Result<void> watch_seat() {
    if (notifier) {
      static const ext_idle_notification_v1_listener listener{on_idled, on_resumed};
#ifdef EXT_IDLE_NOTIFIER_V1_GET_INPUT_IDLE_NOTIFICATION_SINCE_VERSION
      // From version 2: idle by input alone, which a playing video's idle
      // inhibitor does not hold back.
      if (ext_idle_notifier_v1_get_version(notifier.get()) >=
          EXT_IDLE_NOTIFIER_V1_GET_INPUT_IDLE_NOTIFICATION_SINCE_VERSION)
        notification.reset(ext_idle_notifier_v1_get_input_idle_notification(
            notifier.get(), notify_after_ms, seat.get()));
      else
#endif
        notification.reset(
            ext_idle_notifier_v1_get_idle_notification(notifier.get(), notify_after_ms, seat.get()));
      ext_idle_notification_v1_add_listener(notification.get(), &listener, this);
    } else if (kde_idle) {
      static const org_kde_kwin_idle_timeout_listener listener{on_kde_idle, on_kde_resumed};
      kde_timeout.reset(
          org_kde_kwin_idle_get_idle_timeout(kde_idle.get(), seat.get(), notify_after_ms));
      org_kde_kwin_idle_timeout_add_listener(kde_timeout.get(), &listener, this);
    } else {
      return Failure{"the compositor offers no idle protocol"};
    }
    return {};
  }
};

Result<std::unique_ptr<CompositorIdle::Connection>> CompositorIdle::connect(const std::string& name) {
  // libwayland would write a line of its own about it on standard error.
  if (name.front() != '/' && !std::getenv("XDG_RUNTIME_DIR"))
    return Failure{"XDG_RUNTIME_DIR is not set"};
  auto connection = std::make_unique<Connection>();
  connection->name = name;
  connection->display.reset(wl_display_connect(name.c_str()));
  if (!connection->display) return Failure{"cannot connect to the compositor at " + name};
  wl_display* display = connection->display.get();
  const Failure silent{"the compositor at " + name + " did not answer"};

  static const wl_registry_listener registry_listener{Connection::on_global,
                                                      Connection::on_global_remove};
  connection->registry.reset(wl_display_get_registry(display));
  wl_registry_add_listener(connection->registry.get(), &registry_listener, connection.get());
  if (!roundtrip(display)) return silent;
  if (!connection->seat) return Failure{"the compositor has no seat"};
  if (auto watched = connection->watch_seat(); !watched) return watched.error();
  // The notification is in place, and nothing the compositor refused.
  if (!roundtrip(display)) return silent;

  connection->watch = glib::SourceId(g_unix_fd_add(
      wl_display_get_fd(display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      Connection::on_events, connection.get()));
  return connection;
}

CompositorIdle::CompositorIdle() = default;
CompositorIdle::~CompositorIdle() = default;

IdleQueryResult CompositorIdle::query(const std::string& display) {
  if (display.empty()) return Failure{"WAYLAND_DISPLAY is not set"};
  if (connection_ && (connection_->broken || connection_->name != display ||
                      !read_arrived(connection_->display.get())))
    connection_.reset();
  if (!connection_) {
    auto connected = connect(display);
    if (!connected) return connected.error();
    connection_ = std::move(*connected);
  }
  if (!connection_->idle) return IdleDuration{};
  auto since_us = g_get_monotonic_time() - connection_->last_input_us;
  return IdleDuration::from_milliseconds(
      static_cast<std::uint64_t>(std::max<gint64>(since_us, 0) / 1000));
}

std::optional<std::string> CompositorIdle::protocol() const {
  if (!connection_ || connection_->broken) return std::nullopt;
  if (connection_->notification) return std::string(ext_idle_notifier_v1_interface.name);
  return std::string(org_kde_kwin_idle_interface.name);
}

CompositorIdle& compositor_idle() {
  static CompositorIdle idle;
  return idle;
}

}  // namespace brrap
