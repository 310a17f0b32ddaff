#include "idle/idle_bus.hpp"

#include <algorithm>

#include "glue/gio.hpp"
#include "glue/glib.hpp"

namespace brrap {

namespace {

constexpr gint default_timeout = -1;

Result<glib::VariantPtr> call(GDBusConnection* connection, const char* destination, const char* path,
                              const char* interface, const char* method, const char* reply_type) {
  glib::Error error;
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection, destination, path, interface, method, nullptr, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NONE, default_timeout, nullptr, error.out()));
  if (!reply) return Failure{error.message()};
  return reply;
}

std::optional<std::string> first_idle_monitor(GVariant* names_reply) {
  glib::VariantPtr names(g_variant_get_child_value(names_reply, 0));
  std::size_t count = g_variant_n_children(names.get());
  for (std::size_t i = 0; i < count; ++i) {
    glib::VariantPtr name(g_variant_get_child_value(names.get(), i));
    std::string_view text = g_variant_get_string(name.get(), nullptr);
    if (text.find("IdleMonitor") != std::string_view::npos) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> session_bus_address() {
  glib::StringPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return std::nullopt;
  return std::string(address.get());
}

std::string idle_monitor_path(std::string_view name) {
  std::string path = "/" + std::string(name) + "/Core";
  std::replace(path.begin() + 1, path.end() - 5, '.', '/');
  return path;
}

IdleQueryResult query_bus_idle_time(const std::optional<std::string>& address, bool* monitor_found) {
  if (monitor_found) *monitor_found = false;
  if (!address) return Failure{"no session bus address"};
  glib::Error error;
  auto connection = gio::connect_private(*address, error);
  if (!connection) return Failure{error.message()};

  auto names = call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "ListNames", "(as)");
  if (!names) return names.error();
  auto name = first_idle_monitor(names->get());
  if (!name) return Failure{"No IdleMonitor service found"};
  if (monitor_found) *monitor_found = true;

  // A bus name may hold characters ("-", a digit after a dot) that an object
  // path or an interface name may not; such a service cannot be called.
  auto path = idle_monitor_path(*name);
  if (!g_variant_is_object_path(path.c_str()) || !g_dbus_is_interface_name(name->c_str()))
    return Failure{"the idle monitor's name makes no object path or interface name"};

  auto idle = call(connection.get(), name->c_str(), path.c_str(), name->c_str(), "GetIdletime", "(t)");
  if (!idle) return idle.error();
  guint64 milliseconds = 0;
  g_variant_get(idle->get(), "(t)", &milliseconds);
  return IdleDuration::from_milliseconds(milliseconds);
}

}  // namespace brrap
