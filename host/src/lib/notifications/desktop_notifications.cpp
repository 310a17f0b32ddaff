#include "notifications/desktop_notifications.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "base/diagnostics.hpp"
#include "base/diagnostic_line.hpp"
#include "glue/gio.hpp"
#include "glue/glib.hpp"

namespace brrap {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 10000;

// The session bus the program already holds (its single-instance name is
// claimed on it before anything is shown), or null without one.
glib::RefPtr<GDBusConnection> session_bus() {
  return glib::take_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

}  // namespace

struct DesktopNotifications::Shared : std::enable_shared_from_this<Shared> {
  NotificationSender sender;
  glib::RefPtr<GDBusConnection> bus;
  // What the service answered for the latest notification; 0 for none.
  std::uint32_t shown = 0;
  // A Notify awaits its answer; nothing else is sent to the service meanwhile.
  bool in_flight = false;
  // The text of a show made while one was in flight, sent once it is answered.
  std::optional<std::pair<std::string, std::string>> next;
  // The latest show has not been withdrawn.
  bool wanted = false;
  // A Notify went unanswered past its bound: the service may show it under
  // an id we never learnt, so it gets nothing more until it goes away.
  bool stalled = false;
  gio::NameWatch watch;
  // Its DesktopNotifications has gone; answers still on their way only close.
  bool ended = false;

  void close(std::uint32_t id) {
    if (!bus || id == 0) return;
    g_dbus_connection_call(bus.get(), kService, kPath, kService, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  void send(const std::string& summary, const std::string& body);
  void answered(GVariant* reply, const GError* error);
};

namespace {

struct PendingNotify {
  std::shared_ptr<DesktopNotifications::Shared> shared;
};

void notify_answered_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  glib::Error error;
  glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  try {
    pending->shared->answered(reply.get(), error.get());
  } catch (...) {
    report_caught("Notification answer");
  }
}

// The service left the bus, and whatever it showed went with it.
void service_vanished_cb(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto& shared = *static_cast<DesktopNotifications::Shared*>(data);
  shared.stalled = false;
  shared.shown = 0;
}

}  // namespace

void DesktopNotifications::Shared::send(const std::string& summary, const std::string& body) {
  in_flight = true;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Shown until withdrawn: it says what is going on for as long as it does.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(sender.desktop_entry.c_str()));
  g_dbus_connection_call(
      bus.get(), kService, kPath, kService, "Notify",
      g_variant_new("(susssasa{sv}i)", sender.app_name.c_str(), shown, sender.icon_name.c_str(),
                    summary.c_str(), body.c_str(), nullptr, &hints, 0),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, notify_answered_cb,
      new PendingNotify{shared_from_this()});
}

void DesktopNotifications::Shared::answered(GVariant* reply, const GError* error) {
  in_flight = false;
  if (!reply) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      stalled = true;
      next.reset();
      write_line(stderr, "Notification service did not answer: " + text_for_line(error->message));
      if (!watch && !ended)
        watch = gio::NameWatch(g_bus_watch_name_on_connection(bus.get(), kService,
                                                              G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                              service_vanished_cb, this, nullptr));
      return;
    }
    // No service, or one that refused: nothing new stands.
  } else {
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    if (!wanted) {
      // The user was back before the service answered.
      close(id);
      if (id != shown) close(shown);
      shown = 0;
      return;
    }
    // A service that took the replacement as a notification of its own.
    if (shown != 0 && id != shown) close(shown);
    shown = id;
  }
  if (wanted && next) {
    auto [summary, body] = std::move(*next);
    next.reset();
    send(summary, body);
  }
}

DesktopNotifications::DesktopNotifications(NotificationSender sender)
    : shared_(std::make_shared<Shared>()) {
  shared_->sender = std::move(sender);
}

DesktopNotifications::~DesktopNotifications() {
  withdraw();
  shared_->ended = true;
  shared_->watch.reset();
}

void DesktopNotifications::show(const std::string& summary, const std::string& body) {
  auto& shared = *shared_;
  if (!shared.bus) shared.bus = session_bus();
  if (!shared.bus || shared.stalled) return;
  shared.wanted = true;
  if (shared.in_flight) {
    shared.next.emplace(summary, body);
    return;
  }
  shared.send(summary, body);
}

void DesktopNotifications::withdraw() {
  auto& shared = *shared_;
  shared.wanted = false;
  shared.next.reset();
  shared.close(shared.shown);
  shared.shown = 0;
}

namespace {

bool gnome_screen_reader_enabled() {
  auto* source = g_settings_schema_source_get_default();
  if (!source) return false;
  std::unique_ptr<GSettingsSchema, glue::Deleter<g_settings_schema_unref>> schema(
      g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.applications", TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "screen-reader-enabled")) return false;
  auto settings = glib::take_ref(g_settings_new_full(schema.get(), nullptr, nullptr));
  return g_settings_get_boolean(settings.get(), "screen-reader-enabled");
}

void screen_reader_answered_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
  glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (!reply) return;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  glib::VariantPtr owned(value);
  if (owned && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value)) {
    try {
      (*then)();
    } catch (...) {
      report_caught("Screen reader notice");
    }
  }
}

}  // namespace

void when_screen_reader_runs(std::function<void()> then) {
  if (gnome_screen_reader_enabled()) {
    then();
    return;
  }
  auto bus = session_bus();
  if (!bus) return;
  // Asked, not started: a desktop without an accessibility bus has no screen
  // reader.
  g_dbus_connection_call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                         nullptr, screen_reader_answered_cb,
                         new std::function<void()>(std::move(then)));
}

}  // namespace brrap
