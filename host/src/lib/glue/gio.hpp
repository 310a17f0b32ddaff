// Owning types for GIO beyond what glue/glib.hpp covers.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "glue/deleter.hpp"
#include "glue/glib.hpp"

namespace brrap::gio {

// A private D-Bus connection of our own: closed, then released, so the bus
// daemon sees it go as soon as we are done with it.
inline void close_connection(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

using PrivateConnectionPtr = std::unique_ptr<GDBusConnection, glue::Deleter<close_connection>>;

// Authenticates and says Hello like g_bus_get, but the connection is ours
// alone rather than the process-wide shared one. Null with `error` set when
// the bus cannot be reached.
inline PrivateConnectionPtr connect_private(const std::string& address, glib::Error& error) {
  return PrivateConnectionPtr(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
}

// A shared connection whose queued messages are written before our
// reference goes: the process may end right after, and GIO's worker thread
// would otherwise drop what it had not yet sent.
inline void flush_connection(GDBusConnection* connection) {
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

using FlushedConnectionPtr = std::unique_ptr<GDBusConnection, glue::Deleter<flush_connection>>;

using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, glue::Deleter<g_dbus_node_info_unref>>;

// A watch of a bus name (g_bus_watch_name*), ended when its owner goes: no
// callback of it comes after that.
using NameWatch = glue::OwnedId<g_bus_unwatch_name>;

// A cancellable for calls whose callbacks refer to their caller: cancelled
// when the caller goes, so those callbacks see only the cancellation.
struct CancelAndUnref {
  void operator()(GCancellable* cancellable) const {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
  }
};

using CancellablePtr = std::unique_ptr<GCancellable, CancelAndUnref>;

}  // namespace brrap::gio
