#include "idle/idle_compositor.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/diagnostics.hpp"
#include "base/library_lines.hpp"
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

// The release request exists only from WL_SEAT_RELEASE_SINCE_VERSION on, and sending it on an
// older seat would be a protocol error. For those the proxy is freed on our side alone.
void release_seat(wl_seat* seat) {
  if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
    wl_seat_release(seat);
  else
    wl_seat_destroy(seat);
}

// The bytes the compositor has sent that are not read yet.
int unread_bytes(wl_display* display) {
  int bytes = 0;
  return ioctl(wl_display_get_fd(display), FIONREAD, &bytes) == 0 ? bytes : 0;
}

// Every event is a header of two words at the least.
constexpr int kSmallestEventBytes = 8;

// One batch: what a single read brings (libwayland's buffer, a few KiB at
// most), dispatched; never waits. The number of events read, or -1 once
// the connection is broken. libwayland drops, unseen, an event for an
// object it does not know: what was read counts, one event for every
// header it could hold, where that is more than what reached a listener.
int read_batch(wl_display* display) {
  int dispatched = 0;
  while (wl_display_prepare_read(display) != 0) {
    int pending = wl_display_dispatch_pending(display);
    if (pending < 0) return -1;
    dispatched += pending;
  }
  const int before = unread_bytes(display);
  if (wl_display_read_events(display) < 0) return -1;
  const int read = std::max(before - unread_bytes(display), 0);
  int pending = wl_display_dispatch_pending(display);
  return pending < 0 ? -1 : dispatched + std::max(pending, read / kSmallestEventBytes);
}

// A socket connected without waiting: a compositor that accepts no more
// connections is not waited for either.
Result<int> connect_socket(const std::string& name) {
  std::string path = name;
  // The name must not be empty here, which query sees to. A relative one is looked up in the
  // runtime directory: "wayland-0" with /run/user/1000 becomes /run/user/1000/wayland-0.
  if (name.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return Failure{"XDG_RUNTIME_DIR is not set"};
    path = std::string(runtime) + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below includes the terminating null, so a path as long as the array itself is already
  // one byte too long.
  if (path.size() >= sizeof address.sun_path)
    return Failure{"the compositor's socket path is longer than " +
                   std::to_string(sizeof address.sun_path - 1) + " bytes"};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Failure{std::string("no socket: ") + std::strerror(errno)};
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept before close, which may change errno. For a non-blocking Unix socket EAGAIN means that
    // the listener's queue is full, not that the connection is under way.
    int error = errno;
    close(fd);
    if (error == EAGAIN) return Failure{"the compositor at " + name + " takes no more connections"};
    return Failure{"cannot connect to the compositor at " + name};
  }
  return fd;
}

}  // namespace

// One connection and all that hangs on it. Its address is the data pointer of each listener and
// source, so it lives on the heap and must not move; handing over the unique_ptr leaves it in
// place.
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
  // The round trip of the connection's step in hand.
  wayland::ProxyPtr<wl_callback, wl_callback_destroy> sync;
  // Declared after the Wayland objects, so the sources go before them and no callback can run on a
  // connection that is half destroyed.
  glib::SourceId watch;
  glib::SourceId deadline;

  // The two steps of a connection: the globals listed, then the
  // notification made; each ends with the compositor's answer to a sync.
  enum class Step { globals, notification, ready } step = Step::globals;
  // True between an idle event and the next resumed event; last_input_us has a meaning only then.
  bool idle = false;
  // Monotonic microseconds: when the last input was, by the idle event.
  gint64 last_input_us = 0;
  // Events in the current second, from its start.
  gint64 second_from_us = 0;
  int events_this_second = 0;
  // Why the connection ended (the compositor hung up, broke the protocol,
  // did not answer, flooded), and when; the next query drops it.
  std::optional<Failure> failure;
  Backoff::Clock::time_point failed_at;

  // The first reason wins, so a later error that merely follows from it does not hide it. Both
  // sources stop here, but the object stays until the next query, because this often runs inside
  // one of its own callbacks. The time is kept so that the backoff counts from the failure and not
  // from that query.
  void fail(std::string reason) {
    if (failure) return;
    failure = Failure{std::move(reason)};
    failed_at = Backoff::Clock::now();
    watch.reset();
    deadline.reset();
  }

  // The event comes notify_after_ms after the last input, so that much is taken off. An event at
  // 50,000,000 us puts the input at 49,000,000 us, and a query at 53,000,000 us then answers 4000
  // ms.
  void went_idle() {
    idle = true;
    last_input_us = g_get_monotonic_time() - gint64{notify_after_ms} * 1000;
  }
  void resumed() { idle = false; }

  // EAGAIN only means that the socket takes no more just now, which does not break the connection.
  // On false the reason is already in `failure`.
  bool flush() {
    if (wl_display_flush(display.get()) >= 0 || errno == EAGAIN) return true;
    fail(broken_reason());
    return false;
  }

  std::string broken_reason() const {
    int error = wl_display_get_error(display.get());
    if (error == EPROTO) {
      const wl_interface* interface = nullptr;
      std::uint32_t id = 0;
      std::uint32_t code = wl_display_get_protocol_error(display.get(), &interface, &id);
      return "the compositor at " + name + " broke the connection (protocol error " +
             std::to_string(code) + (interface ? std::string(" on ") + interface->name : "") + ")";
    }
    // The error is 0 when the main loop reported G_IO_ERR before libwayland met an error of its
    // own.
    if (error == 0 || error == EPIPE || error == ECONNRESET)
      return "the compositor at " + name + " hung up";
    return "the compositor at " + name + " failed: " + std::strerror(error);
  }

  // The compositor handles requests in order, so the answer to this sync comes after the events of
  // all requests made before it. The sync is only buffered: the caller has to flush. libwayland
  // keeps the listener's address and not a copy, hence the static.
  void round_trip() {
    static const wl_callback_listener listener{on_done};
    sync.reset(wl_display_sync(display.get()));
    wl_callback_add_listener(sync.get(), &listener, this);
  }

  // Runs twice for each connection that succeeds, once per step. No exception may pass through the
  // C library that calls it, so each ends as a failure of the connection.
  static void on_done(void* data, wl_callback*, std::uint32_t) noexcept {
    auto* self = static_cast<Connection*>(data);
    try {
      self->sync.reset();
      if (self->step == Step::globals) {
        if (!self->seat) return self->fail("the compositor has no seat");
        if (auto watched = self->watch_seat(); !watched) return self->fail(watched.error().text);
        // The notification is in place, and nothing the compositor refused,
        // once this round trip is answered.
        self->step = Step::notification;
        self->round_trip();
        // The main loop wakes only for what the compositor sends. Without this flush the new
        // requests would stay in our buffer, and the deadline would end the connection.
        self->flush();
      } else {
        self->step = Step::ready;
        // One deadline covers both round trips, so it is lifted only after the second.
        self->deadline.reset();
      }
    } catch (...) {
      report_caught("connecting to the compositor");
      self->fail("connecting to the compositor failed");
    }
  }

  // Keeps the first global of each kind and ignores further ones, so with several seats the first
  // one announced is watched.
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) noexcept {
    auto* self = static_cast<Connection*>(data);
    const std::string_view offered = interface;
    if (offered == wl_seat_interface.name && !self->seat) {
      // Never above what the compositor offers, which would be a protocol error, nor above the
      // version that brings release. An offer of 3 is bound at 3, and release_seat then takes its
      // other branch.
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
  // Nothing to do, but the slot has to be filled: libwayland aborts on an event whose listener
  // entry is null.
  static void on_global_remove(void*, wl_registry*, std::uint32_t) noexcept {}

  // The events of both protocols end in the same two state changes, so query need not know which
  // one is in use.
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

  // One batch per wake-up, so that the page's commands and the rest of the
  // GUI thread's work come between two; a flood ends the connection.
  static gboolean on_events(gint, GIOCondition condition, gpointer data) noexcept {
    auto* self = static_cast<Connection*>(data);
    try {
      int events = read_batch(self->display.get());
      // G_IO_HUP alone is not taken for the end: what was sent before the hang-up is still read,
      // and the read that meets the end returns -1.
      if (events < 0 || (condition & G_IO_ERR)) {
        // Returning G_SOURCE_REMOVE already destroys the source, so its id is forgotten before
        // fail resets the watch; otherwise it would be removed twice.
        self->watch.forget();
        self->fail(self->broken_reason());
        return G_SOURCE_REMOVE;
      }
      // A listener run by read_batch may have failed the connection, as on_done does when there is
      // no seat.
      if (self->failure) {
        self->watch.forget();
        return G_SOURCE_REMOVE;
      }
      const gint64 now = g_get_monotonic_time();
      // A new count begins with the first batch that comes a second or more after the last start.
      // 600 events and then 401 within the same second make 1001 and end the connection; with the
      // 401 a second later the count is 401.
      if (now - self->second_from_us >= G_USEC_PER_SEC) {
        self->second_from_us = now;
        self->events_this_second = 0;
      }
      self->events_this_second += events;
      if (self->events_this_second > kMostEventsPerSecond) {
        self->watch.forget();
        self->fail("the compositor at " + self->name + " sent more than " +
                   std::to_string(kMostEventsPerSecond) + " events within a second");
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    } catch (...) {
      report_caught("reading the compositor's events");
      self->watch.forget();
      self->fail("reading the compositor's events failed");
      return G_SOURCE_REMOVE;
    }
  }

  static gboolean on_deadline(gpointer data) noexcept {
    auto* self = static_cast<Connection*>(data);
    self->deadline.forget();
    try {
      self->fail("the compositor at " + self->name + " did not answer within " +
                 std::to_string(kConnectWithin.count()) + " ms");
    } catch (...) {
      report_caught("waiting for the compositor");
    }
    return G_SOURCE_REMOVE;
  }

  // Needs the seat, and is called once the globals are all listed, so that the choice of protocol
  // does not depend on their order. Both requests pass notify_after_ms, the same time that
  // went_idle takes off.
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

// Returns as soon as the first requests are sent, with the step still at globals; what goes wrong
// later is told through `failure`. On an early return the unique_ptr releases whatever was made so
// far.
Result<std::unique_ptr<CompositorIdle::Connection>> CompositorIdle::connect(const std::string& name) {
  auto fd = connect_socket(name);
  if (!fd) return fd.error();
  auto connection = std::make_unique<Connection>();
  connection->name = name;
  // Takes the descriptor, and closes it on failure too.
  connection->display.reset(wl_display_connect_to_fd(*fd));
  if (!connection->display) return Failure{"cannot connect to the compositor at " + name};
  wl_display* display = connection->display.get();

  static const wl_registry_listener registry_listener{Connection::on_global,
                                                      Connection::on_global_remove};
  connection->registry.reset(wl_display_get_registry(display));
  wl_registry_add_listener(connection->registry.get(), &registry_listener, connection.get());
  connection->round_trip();
  if (!connection->flush()) return *connection->failure;

  connection->watch = glib::SourceId(g_unix_fd_add(
      wl_display_get_fd(display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      Connection::on_events, connection.get()));
  connection->deadline = glib::SourceId(g_timeout_add(static_cast<guint>(kConnectWithin.count()),
                                                      Connection::on_deadline, connection.get()));
  connection->second_from_us = g_get_monotonic_time();
  return connection;
}

// Defined here and not in the header, because the unique_ptr can destroy a Connection only where
// that type is complete.
CompositorIdle::CompositorIdle() = default;
CompositorIdle::~CompositorIdle() = default;

// The wait counts from the failure: with a wait of 2 s, a connection that failed at 10 s may be
// tried again from 12 s, so a query at 15 s that first notices it reconnects at once.
void CompositorIdle::failed(const Failure& reason, Backoff::Clock::time_point at) {
  last_failure_ = reason;
  next_try_ = at + backoff_.after_failure(at);
}

IdleQueryResult CompositorIdle::query(const std::string& display) {
  if (display.empty()) return Failure{"WAYLAND_DISPLAY is not set"};
  if (connection_ && connection_->name != display) {
    // Another compositor is named: it is tried at once.
    connection_.reset();
    next_try_ = {};
  }
  // Handled before the check of next_try_ below, so that a connection just found broken is subject
  // to its backoff in this same query.
  if (connection_ && connection_->failure) {
    failed(*connection_->failure, connection_->failed_at);
    connection_.reset();
  }
  const auto now = Backoff::Clock::now();
  if (!connection_ && now >= next_try_) {
    auto connected = connect(display);
    if (connected)
      connection_ = std::move(*connected);
    else
      failed(connected.error(), now);
  }
  if (!connection_ || connection_->step != Connection::Step::ready) {
    if (last_failure_) return *last_failure_;
    return IdleDuration{};
  }
  last_failure_.reset();
  // A pause shorter than notify_after_ms has brought no event and reads as 0, so the answers step
  // from 0 to about 1000 ms.
  if (!connection_->idle) return IdleDuration{};
  auto since_us = g_get_monotonic_time() - connection_->last_input_us;
  // The max keeps a negative difference from becoming a huge unsigned number. The division drops
  // the fraction: 2,500,900 us gives 2500 ms.
  return IdleDuration::from_milliseconds(
      static_cast<std::uint64_t>(std::max<gint64>(since_us, 0) / 1000));
}

std::optional<std::string> CompositorIdle::protocol() const {
  if (!connection_ || connection_->failure || connection_->step != Connection::Step::ready)
    return std::nullopt;
  // Being ready means that watch_seat made one of the two notifications, so without this one it is
  // KDE's.
  if (connection_->notification) return std::string(ext_idle_notifier_v1_interface.name);
  return std::string(org_kde_kwin_idle_interface.name);
}

bool CompositorIdle::connecting() const {
  return connection_ && !connection_->failure && connection_->step != Connection::Step::ready;
}

namespace {

void write_wayland_message(const char* format, va_list arguments) noexcept {
  try {
    // The first vsnprintf, which only measures, uses up its argument list, so it gets a copy and
    // the original is left for the second.
    va_list measure;
    va_copy(measure, arguments);
    int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (size < 0) return;
    std::string text(static_cast<std::size_t>(size), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    write_line(stderr, library_line("Wayland", text));
  } catch (...) {
    report_caught("writing the Wayland library's message");
  }
}

}  // namespace

void route_wayland_messages() { wl_log_set_handler_client(write_wayland_message); }

CompositorIdle& compositor_idle() {
  static CompositorIdle idle;
  return idle;
}

}  // namespace brrap
