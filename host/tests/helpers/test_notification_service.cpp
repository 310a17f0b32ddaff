// Stands where the desktop's notification service would be on a session bus,
// as a slow or a hung one behaves.
//
//   DBUS_SESSION_BUS_ADDRESS=ADDRESS test_notification_service [--delay-ms=N | --never]
//
// Owns org.freedesktop.Notifications and serves /org/freedesktop/Notifications:
//   Notify(susssasa{sv}i) -> u  puts the notification up the moment it comes
//                               (under replaces_id when that one is up, else
//                               a new id), and answers its id N milliseconds
//                               later (default 0), or never with --never;
//   CloseNotification(u)        takes it down, answered at once;
//   GetCapabilities, GetServerInformation, answered at once.
// Writes one line per event on standard output, flushed:
//   "ready", once it owns the name;
//   "notify ID APP_ICON DESKTOP_ENTRY SUMMARY" for each Notify as it comes;
//   "answer ID" when its answer is sent;
//   "close ID" for each CloseNotification;
//   "up N" after each change, N the notifications up.
// Ends when the bus goes away, or with status 1 if the name is taken.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "glue/gio.hpp"
#include "glue/glib.hpp"

namespace {

using namespace brrap;

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

struct Service {
  int delay_ms = 0;
  bool never = false;
  std::set<guint32> up;
  guint32 last_id = 0;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct LateAnswer {
  GDBusMethodInvocation* invocation;
  guint32 id;
};

gboolean answer_cb(gpointer data) noexcept {
  auto* late = static_cast<LateAnswer*>(data);
  g_dbus_method_invocation_return_value(late->invocation, g_variant_new("(u)", late->id));
  say("answer " + std::to_string(late->id));
  delete late;
  return G_SOURCE_REMOVE;
}

std::string desktop_entry(GVariant* hints) {
  const char* entry = nullptr;
  return g_variant_lookup(hints, "desktop-entry", "&s", &entry) ? entry : "-";
}

void method_call_cb(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto& service = *static_cast<Service*>(data);
  std::string_view name = method;
  if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariant* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  nullptr, &hints, nullptr);
    glib::VariantPtr owned_hints(hints);
    guint32 id = service.up.contains(replaces) ? replaces : ++service.last_id;
    service.up.insert(id);
    say("notify " + std::to_string(id) + " " + (*icon ? icon : "-") + " " + desktop_entry(hints) + " " +
        summary);
    say("up " + std::to_string(service.up.size()));
    if (service.never) return;  // the invocation is never answered
    g_timeout_add(static_cast<guint>(service.delay_ms), answer_cb, new LateAnswer{invocation, id});
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    service.up.erase(id);
    say("close " + std::to_string(id));
    say("up " + std::to_string(service.up.size()));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const char* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "test", "brrap", "1", "1.2"));
  }
}

const GDBusInterfaceVTable vtable = {method_call_cb, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  Service service;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--never")
      service.never = true;
    else if (arg.starts_with("--delay-ms="))
      service.delay_ms = std::atoi(argv[i] + 11);
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::fprintf(stderr, "usage: DBUS_SESSION_BUS_ADDRESS=... %s [--delay-ms=N | --never]\n", argv[0]);
    return 2;
  }
  glib::Error error;
  auto connection = gio::connect_private(address, error);
  if (!connection) {
    std::fprintf(stderr, "cannot reach the bus: %s\n", error.message().c_str());
    return 1;
  }
  g_dbus_connection_set_exit_on_close(connection.get(), TRUE);
  gio::NodeInfoPtr info(g_dbus_node_info_new_for_xml(kXml, error.out()));
  if (!info || !g_dbus_connection_register_object(connection.get(), "/org/freedesktop/Notifications",
                                                  info->interfaces[0], &vtable, &service, nullptr,
                                                  error.out())) {
    std::fprintf(stderr, "cannot serve: %s\n", error.message().c_str());
    return 1;
  }
  constexpr guint32 do_not_queue = 4, primary_owner = 1;
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", do_not_queue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  guint32 answer = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &answer);
  if (answer != primary_owner) {
    std::fprintf(stderr, "the name is taken: %s\n", error.message().c_str());
    return 1;
  }
  say("ready");
  while (true) g_main_context_iteration(nullptr, TRUE);
}
