/*
 * Keeps one desktop notification up through D-Bus calls that are answered on the main loop, and
 * finds out whether a screen reader runs. `show` numbers each Notify it sends; the answer's
 * callback uses that number and `wanted` to keep the id or close it. This state sits in `Shared`,
 * which calls still out own jointly with the object, so an answer may arrive after the object is
 * gone.
 */
#include "facilities/notifications.hpp"

#include <gio/gio.h>

#include <cstdint>

#include "base/diagnostics.hpp"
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

struct DesktopNotifications::Shared {
  glib::RefPtr<GDBusConnection> bus;
  // What the service answered for the latest notification; 0 for none.
  std::uint32_t shown = 0;
  // Counts the notifications sent; an answer for an older one is closed.
  std::uint64_t sent = 0;
  bool wanted = false;

  // No callback, so a failed close goes unnoticed. A service that is not running has nothing to
  // close, hence no auto-start.
  void close(std::uint32_t id) {
    if (!bus || id == 0) return;
    g_dbus_connection_call(bus.get(), kService, kPath, kService, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
  }
};

namespace {

struct PendingNotify {
  std::shared_ptr<DesktopNotifications::Shared> shared;
  std::uint64_t number;
};

// Two shows sent before any answer both carry id 0: if 7 answers number 1 while `sent` is 2, 7 is
// closed, and 8 for number 2 is kept. If 7 already stood, both replace it and both answers can be
// 7; the first must not close it, hence the test against `shown`.
void notify_answered_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  // No service, or one that refused: nothing stands, nothing to close.
  if (!reply) return;
  std::uint32_t id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  auto& shared = *pending->shared;
  if (pending->number == shared.sent && shared.wanted)
    shared.shown = id;
  else if (id != shared.shown)
    shared.close(id);
}

}  // namespace

DesktopNotifications::DesktopNotifications() : shared_(std::make_shared<Shared>()) {}

DesktopNotifications::~DesktopNotifications() { withdraw(); }

void DesktopNotifications::show(const std::string& app_name, const std::string& summary,
                                const std::string& body) {
  auto& shared = *shared_;
  if (!shared.bus) shared.bus = session_bus();
  if (!shared.bus) return;
  shared.wanted = true;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Shown until withdrawn: it says what is going on for as long as it does.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
  // A `shown` of 0 asks for a new notification, any other id replaces that one. The call consumes
  // the `hints` builder, and the callback frees the PendingNotify.
  g_dbus_connection_call(shared.bus.get(), kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), shared.shown, "",
                                       summary.c_str(), body.c_str(), nullptr, &hints, 0),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         notify_answered_cb, new PendingNotify{shared_, ++shared.sent});
}

void DesktopNotifications::withdraw() {
  auto& shared = *shared_;
  shared.wanted = false;
  shared.close(shared.shown);
  // Makes a second withdraw do nothing and keeps the next `show` from naming a closed id.
  shared.shown = 0;
}

namespace {

bool gnome_screen_reader_enabled() {
  auto* source = g_settings_schema_source_get_default();
  if (!source) return false;
  // GSettings aborts the program on a schema or key that is not installed, so both are looked up
  // before the setting is read.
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
  // The property comes wrapped in a variant that can hold any type, so the type is checked first.
  if (owned && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value)) {
    try {
      (*then)();
    } catch (...) {
      report_caught("Screen reader notice");
    }
  }
}

}  // namespace

// With GNOME's setting on, `then` runs before this returns and its exceptions reach the caller.
// Otherwise it may run later from the main loop and cannot be called off, so what it refers to
// must live until then.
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
