// Stands where the desktop's idle monitor would be on a session bus.
//
//   DBUS_SESSION_BUS_ADDRESS=ADDRESS test_idle_monitor [--reply=WHAT] [--delay-ms=N] NAME...
//
// Owns every NAME, in the order given, and serves on each the object
// "/" + NAME with "." turned into "/" + "/Core", interface NAME:
//   GetIdletime() -> t   the idle time in milliseconds, per --reply:
//                          a number (default 0): that many milliseconds;
//                          "wrong-type": the same number as a "u" instead;
//                          "error": the D-Bus error org.freedesktop.DBus.Error.Failed;
//                        given N milliseconds after the call, per --delay-ms (default 0).
//   SetIdletime(t)       answers that many milliseconds from then on.
// SIGUSR1 gives every name back to the bus, SIGUSR2 takes them again; the
// objects stay served throughout.
// A NAME that makes no valid object path or interface name is owned but
// serves nothing. Writes "ready" on standard output once it owns every
// name; ends when the bus goes away, or with status 1 if a name is taken.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "glue/gio.hpp"
#include "glue/glib.hpp"

namespace {

using namespace brrap;

enum class Reply { milliseconds, wrong_type, error };

struct Monitor {
  Reply reply = Reply::milliseconds;
  guint64 milliseconds = 0;
  guint delay_ms = 0;
};

std::string object_path(std::string_view name) {
  std::string path = "/";
  for (char c : name) path += c == '.' ? '/' : c;
  return path + "/Core";
}

void answer(const Monitor& monitor, GDBusMethodInvocation* invocation) {
  switch (monitor.reply) {
    case Reply::milliseconds:
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", monitor.milliseconds));
      break;
    case Reply::wrong_type:
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u)", static_cast<guint32>(monitor.milliseconds)));
      break;
    case Reply::error:
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no idle time to give");
      break;
  }
}

struct LateAnswer {
  const Monitor* monitor;
  GDBusMethodInvocation* invocation;
};

gboolean late_answer_cb(gpointer data) noexcept {
  auto* late = static_cast<LateAnswer*>(data);
  answer(*late->monitor, late->invocation);
  delete late;
  return G_SOURCE_REMOVE;
}

void method_call_cb(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto& monitor = *static_cast<Monitor*>(data);
  if (std::string_view(method) == "SetIdletime") {
    g_variant_get(parameters, "(t)", &monitor.milliseconds);
    monitor.reply = Reply::milliseconds;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (monitor.delay_ms == 0)
    answer(monitor, invocation);
  else
    g_timeout_add(monitor.delay_ms, late_answer_cb, new LateAnswer{&monitor, invocation});
}

const GDBusInterfaceVTable vtable = {method_call_cb, nullptr, nullptr, {}};

// GDBus checks each answer against the declared out-argument, so the
// wrong-type mode has to declare the type it sends.
bool serve(GDBusConnection* connection, const std::string& name, Monitor& monitor,
           std::vector<gio::NodeInfoPtr>& infos) {
  auto path = object_path(name);
  if (!g_variant_is_object_path(path.c_str()) || !g_dbus_is_interface_name(name.c_str())) return true;
  const char* type = monitor.reply == Reply::wrong_type ? "u" : "t";
  auto xml = "<node><interface name='" + name + "'><method name='GetIdletime'><arg type='" + type +
             "' direction='out'/></method><method name='SetIdletime'><arg type='t' "
             "direction='in'/></method></interface></node>";
  glib::Error error;
  gio::NodeInfoPtr info(g_dbus_node_info_new_for_xml(xml.c_str(), error.out()));
  if (!info || !g_dbus_connection_register_object(connection, path.c_str(), info->interfaces[0],
                                                  &vtable, &monitor, nullptr, error.out())) {
    std::fprintf(stderr, "cannot serve %s: %s\n", name.c_str(), error.message().c_str());
    return false;
  }
  infos.push_back(std::move(info));
  return true;
}

// RequestName or ReleaseName; true when the daemon answers `expected`.
bool name_call(GDBusConnection* connection, const char* method, GVariant* parameters, guint32 expected,
               const std::string& name) {
  glib::Error error;
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  guint32 answer = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &answer);
  if (answer != expected) {
    std::fprintf(stderr, "%s %s: %s\n", method, name.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

bool own(GDBusConnection* connection, const std::string& name) {
  constexpr guint32 do_not_queue = 4, primary_owner = 1;
  return name_call(connection, "RequestName", g_variant_new("(su)", name.c_str(), do_not_queue),
                   primary_owner, name);
}

bool release(GDBusConnection* connection, const std::string& name) {
  constexpr guint32 released = 1;
  return name_call(connection, "ReleaseName", g_variant_new("(s)", name.c_str()), released, name);
}

struct Names {
  GDBusConnection* connection;
  std::vector<std::string> names;
};

gboolean release_names_cb(gpointer data) noexcept {
  auto& names = *static_cast<Names*>(data);
  for (const auto& name : names.names) release(names.connection, name);
  return G_SOURCE_CONTINUE;
}

gboolean own_names_cb(gpointer data) noexcept {
  auto& names = *static_cast<Names*>(data);
  for (const auto& name : names.names) own(names.connection, name);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  Monitor monitor;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--reply=wrong-type") {
      monitor.reply = Reply::wrong_type;
    } else if (arg == "--reply=error") {
      monitor.reply = Reply::error;
    } else if (arg.starts_with("--reply=")) {
      monitor.milliseconds = std::strtoull(argv[i] + 8, nullptr, 10);
    } else if (arg.starts_with("--delay-ms=")) {
      monitor.delay_ms = static_cast<guint>(std::strtoul(argv[i] + 11, nullptr, 10));
    } else {
      names.emplace_back(arg);
    }
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || names.empty()) {
    std::fprintf(stderr,
                 "usage: DBUS_SESSION_BUS_ADDRESS=... %s [--reply=MS|wrong-type|error] "
                 "[--delay-ms=N] NAME...\n",
                 argv[0]);
    return 2;
  }
  glib::Error error;
  auto connection = gio::connect_private(address, error);
  if (!connection) {
    std::fprintf(stderr, "cannot reach the bus: %s\n", error.message().c_str());
    return 1;
  }
  g_dbus_connection_set_exit_on_close(connection.get(), TRUE);

  std::vector<gio::NodeInfoPtr> infos;
  for (const auto& name : names)
    if (!serve(connection.get(), name, monitor, infos) || !own(connection.get(), name)) return 1;
  Names owned{connection.get(), names};
  g_unix_signal_add(SIGUSR1, release_names_cb, &owned);
  g_unix_signal_add(SIGUSR2, own_names_cb, &owned);
  std::printf("ready\n");
  std::fflush(stdout);

  while (true) g_main_context_iteration(nullptr, TRUE);
}
