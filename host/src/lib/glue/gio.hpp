// Owning types for GIO beyond what glue/glib.hpp covers.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace brrap::gio {

// A private D-Bus connection of our own: closed, then released, so the bus
// daemon sees it go as soon as we are done with it.
struct CloseConnection {
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};

using PrivateConnectionPtr = std::unique_ptr<GDBusConnection, CloseConnection>;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

}  // namespace brrap::gio
