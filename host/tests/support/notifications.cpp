/*
 * Records notification traffic from two sides. A connection turned into a bus monitor parses
 * Notify calls on GDBus's thread into a list behind a mutex, and a "gdbus monitor" child prints
 * the service's signals, from which the closed notifications are read. The service is started
 * first, then the child, then the monitor connection, so both records are running by the time the
 * constructor returns.
 */
#include "notifications.hpp"

#include <gio/gio.h>

#include <mutex>
#include <regex>
#include <stdexcept>

#include "accessibility.hpp"
#include "glue/glib.hpp"

namespace brrap::test {

// Shared by the object and its filter, as the filter runs on another thread and may be released
// later than the object. The mutex guards `calls`.
struct NotifyCalls::State {
  glib::RefPtr<GDBusConnection> connection;
  guint filter = 0;
  mutable std::mutex mutex;
  std::vector<NotifyCall> calls;
};

namespace {

// TRUE keeps the type annotations, which tell a byte 2 ("byte 0x02") from an int32 2 ("2").
std::string printed(GVariant* value) {
  glib::StringPtr text(g_variant_print(value, TRUE));
  return text.get();
}

// On GDBus's own thread, for every message the monitor is sent.
GDBusMessage* monitor_filter_cb(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer data) noexcept {
  // The connection's own outgoing messages pass through here as well, and go on untouched like
  // everything that is not a Notify call.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_member(message), "Notify") != 0)
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  // Checked first because g_variant_get requires a value that matches its format string.
  if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
    NotifyCall call;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *text = nullptr;
    GVariantIter* hints = nullptr;
    // The "&" strings point into the message body, so they are copied into `call` before the
    // message is released. The null places skip the actions and the timeout.
    g_variant_get(body, "(&su&s&s&s^a&sa{sv}i)", &app, &call.replaces_id, &icon, &summary, &text,
                  nullptr, &hints, nullptr);
    call.app_name = app;
    call.app_icon = icon;
    call.summary = summary;
    call.body = text;
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) call.hints[key] = printed(value);
    g_variant_iter_free(hints);
    auto& state = **static_cast<std::shared_ptr<NotifyCalls::State>*>(data);
    std::lock_guard lock(state.mutex);
    state.calls.push_back(std::move(call));
  }
  // The filter owns the message, so one it swallows must be released here. Passed on, the call
  // would get GDBus's error reply for an unknown object, and the bus disconnects a monitor that
  // sends.
  g_object_unref(message);
  return nullptr;
}

}  // namespace

NotifyCalls::NotifyCalls(const SessionBus& bus) : state_(std::make_shared<State>()) {
  glib::Error error;
  state_->connection = glib::take_ref(g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!state_->connection) throw std::runtime_error("no bus to monitor: " + error.message());
  // The filter frees its own reference once GDBus is done with it.
  state_->filter = g_dbus_connection_add_filter(
      state_->connection.get(), monitor_filter_cb, new std::shared_ptr<State>(state_),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  const char* rules[] = {"type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                         nullptr};
  // From a successful reply on, the connection only listens: it gets copies of the messages that
  // match the rule and can make no further calls.
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      state_->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) throw std::runtime_error("the bus made no monitor: " + error.message());
}

NotifyCalls::~NotifyCalls() {
  g_dbus_connection_remove_filter(state_->connection.get(), state_->filter);
  g_dbus_connection_close_sync(state_->connection.get(), nullptr, nullptr);
}

std::vector<NotifyCall> NotifyCalls::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

NotificationDaemon::NotificationDaemon(const SessionBus& bus, const EnvChanges& env,
                                       const std::filesystem::path& log_dir) {
  daemon_.emplace(std::vector<std::string>{"/usr/lib/notification-daemon/notification-daemon"}, env,
                  log_dir);
  // A running process is not enough: calls reach the daemon only once it owns the name.
  if (!wait_until([&] { return name_has_owner(bus.address(), "org.freedesktop.Notifications"); }, 20s))
    throw std::runtime_error("notification-daemon did not start: " + daemon_->err());
  // The daemon's signals, as they leave it: they tell what it closed and why.
  monitor_.emplace(std::vector<std::string>{"gdbus", "monitor", "--address", bus.address(), "--dest",
                                            "org.freedesktop.Notifications"},
                   env, log_dir);
  // gdbus prints this line when it has found the name's owner, which is why the daemon must own it
  // before this child starts.
  if (!wait_until([&] { return monitor_->out().find("is owned by") != std::string::npos; }, 10s))
    throw std::runtime_error("gdbus monitor did not see the notification service: " + monitor_->err());
  calls_ = std::make_unique<NotifyCalls>(bus);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> NotificationDaemon::closed() const {
  // "NotificationClosed (uint32 7, uint32 2)" gives {7, 2}. The whole output is parsed again on
  // each call, and a line still being written matches only once its closing parenthesis is there.
  static const std::regex signal(R"(NotificationClosed \(uint32 (\d+), uint32 (\d+)\))");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  auto text = monitor_->out();
  for (std::sregex_iterator it(text.begin(), text.end(), signal), end; it != end; ++it)
    out.emplace_back(std::stoul((*it)[1]), std::stoul((*it)[2]));
  return out;
}

}  // namespace brrap::test
