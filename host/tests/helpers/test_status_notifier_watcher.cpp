// test_status_notifier_watcher: a minimal desktop tray on the session bus,
// for tests of the program's tray icon.
//
// Usage: DBUS_SESSION_BUS_ADDRESS=<private bus> test_status_notifier_watcher [LOST [FORM]]
//
// It owns org.kde.StatusNotifierWatcher and serves, at /StatusNotifierWatcher:
//   RegisterStatusNotifierItem(s), RegisterStatusNotifierHost(s),
//   RegisteredStatusNotifierItems (as), IsStatusNotifierHostRegistered (b,
//   always true: it stands for a tray that shows items), ProtocolVersion (i).
// FORM is how RegisteredStatusNotifierItems names an item: "at" (the
// default) joins bus name and object path with "@", as GNOME Shell's
// AppIndicator extension does (":1.25@/org/ayatana/NotificationItem/tray_icon");
// "path" puts the path straight after the name.
// On standard output it writes "ready" once it owns the name, then one line
// "<bus name> <object path>" for each item that registers, and "listed" each
// time RegisteredStatusNotifierItems is read. A test reads the
// item's Menu property from there and drives the exported menu over
// com.canonical.dbusmenu (GetLayout, Event). It exits with status 1 when it
// cannot own the name, and ends on SIGTERM or SIGINT.
//
// With LOST, a number, the first LOST registrations are answered as
// successful but then forgotten: neither listed nor written, as an item
// that lost its start-up race looks to a real tray.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "glue/glib.hpp"

namespace {

constexpr const char* kInterfaceXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

struct Watcher {
  GMainLoop* loop;
  std::vector<std::string> items;
  int lost = 0;
  // Between bus name and object path in the listing.
  std::string joint = "@";
  int status = 0;
};

void method_call_cb(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) noexcept {
  auto* watcher = static_cast<Watcher*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Items name either their object path (on the caller's connection) or a
    // bus name (with the well-known path).
    std::string bus_name = service[0] == '/' ? sender : service;
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    std::string item = bus_name + watcher->joint + path;
    if (watcher->lost > 0) {
      --watcher->lost;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    watcher->items.push_back(item);
    std::printf("%s %s\n", bus_name.c_str(), path.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherInterface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()),
                                  nullptr);
  } else if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

GVariant* get_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError** error, gpointer data) noexcept {
  auto* watcher = static_cast<Watcher*>(data);
  if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
    std::printf("listed\n");
    std::fflush(stdout);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : watcher->items) g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
  }
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void name_acquired_cb(GDBusConnection*, const gchar*, gpointer) noexcept {
  std::printf("ready\n");
  std::fflush(stdout);
}

void name_lost_cb(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto* watcher = static_cast<Watcher*>(data);
  std::fprintf(stderr, "could not own %s\n", kWatcherInterface);
  watcher->status = 1;
  g_main_loop_quit(watcher->loop);
}

gboolean quit_cb(gpointer data) noexcept {
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brrap;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                g_main_loop_unref);
  Watcher watcher{loop.get(), {}};
  if (argc > 1) watcher.lost = std::atoi(argv[1]);
  if (argc > 2) {
    std::string form = argv[2];
    if (form != "at" && form != "path") {
      std::fprintf(stderr, "unknown listing form %s\n", argv[2]);
      return 2;
    }
    if (form == "path") watcher.joint.clear();
  }

  glib::Error error;
  auto bus = glib::take_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error.message().c_str());
    return 1;
  }
  std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
      g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr), g_dbus_node_info_unref);
  GDBusInterfaceVTable vtable{method_call_cb, get_property_cb, nullptr, {}};
  guint object = g_dbus_connection_register_object(bus.get(), kWatcherPath, node->interfaces[0],
                                                   &vtable, &watcher, nullptr, error.out());
  if (!object) {
    std::fprintf(stderr, "cannot export the watcher: %s\n", error.message().c_str());
    return 1;
  }
  guint owner =
      g_bus_own_name_on_connection(bus.get(), kWatcherInterface, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   name_acquired_cb, name_lost_cb, &watcher, nullptr);
  g_unix_signal_add(SIGTERM, quit_cb, &watcher);
  g_unix_signal_add(SIGINT, quit_cb, &watcher);

  g_main_loop_run(loop.get());
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus.get(), object);
  return watcher.status;
}
