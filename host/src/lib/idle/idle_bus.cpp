#include "idle/idle_bus.hpp"

#include <algorithm>
#include <memory>

#include "base/diagnostics.hpp"
#include "glue/gio.hpp"
#include "glue/glib.hpp"

namespace brrap {

namespace {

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

// One query on its way: the bus's connection, its name listing, the
// monitor's call. It owns itself from start to `finish`; the bound cancels
// whatever step it has reached.
struct BusQuery {
  explicit BusQuery(std::function<void(BusIdleAnswer)> done) : done(std::move(done)) {}

  std::function<void(BusIdleAnswer)> done;
  glib::RefPtr<GCancellable> cancellable{g_cancellable_new()};
  glib::SourcePtr bound;
  glib::RefPtr<GDBusConnection> connection;
  std::string monitor;
  bool timed_out = false;

  // Why a step failed: the bound's own words when it was the bound that
  // ended it, GIO's otherwise.
  std::string reason(const glib::Error& error, const std::string& who) const {
    if (timed_out)
      return who + " did not answer within " + std::to_string(kBusAnswerWithin.count()) + " ms";
    return error.message();
  }

  // Ends the query: nothing of it is left after this.
  void finish(BusIdleAnswer answer) noexcept {
    bound.reset();
    // Closed without waiting: the daemon sees it go once GDBus's worker has
    // written the close, and the reference may go at once.
    if (connection) g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
    auto callback = std::move(done);
    delete this;
    try {
      callback(std::move(answer));
    } catch (...) {
      report_caught("the idle query's answer");
    }
  }

  void call(const char* destination, const char* path, const char* interface, const char* method,
            const char* reply_type, GAsyncReadyCallback on_reply) {
    // No time-out of the call's own: the query's bound covers it.
    g_dbus_connection_call(connection.get(), destination, path, interface, method, nullptr,
                           G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                           cancellable.get(), on_reply, this);
  }

  static gboolean on_bound(gpointer data) noexcept {
    auto* query = static_cast<BusQuery*>(data);
    query->timed_out = true;
    g_cancellable_cancel(query->cancellable.get());
    return G_SOURCE_CONTINUE;  // the source goes with the query
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) noexcept {
    auto* query = static_cast<BusQuery*>(data);
    try {
      glib::Error error;
      query->connection.reset(g_dbus_connection_new_for_address_finish(result, error.out()));
      if (!query->connection) return query->finish({Failure{query->reason(error, "the session bus")}});
      query->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                  "(as)", on_names);
    } catch (...) {
      report_caught_and_finish(query);
    }
  }

  static void on_names(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* query = static_cast<BusQuery*>(data);
    try {
      glib::Error error;
      glib::VariantPtr names(
          g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
      if (!names) return query->finish({Failure{query->reason(error, "the session bus")}});
      auto name = first_idle_monitor(names.get());
      if (!name) return query->finish({Failure{"No IdleMonitor service found"}});
      // A bus name may hold characters ("-", a digit after a dot) that an
      // object path or an interface name may not; such a service cannot be
      // called.
      auto path = idle_monitor_path(*name);
      if (!g_variant_is_object_path(path.c_str()) || !g_dbus_is_interface_name(name->c_str()))
        return query->finish(
            {Failure{"the idle monitor's name makes no object path or interface name"}, true});
      query->monitor = *name;
      query->call(name->c_str(), path.c_str(), name->c_str(), "GetIdletime", "(t)", on_idle_time);
    } catch (...) {
      report_caught_and_finish(query);
    }
  }

  static void on_idle_time(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* query = static_cast<BusQuery*>(data);
    try {
      glib::Error error;
      glib::VariantPtr idle(
          g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
      if (!idle)
        return query->finish(
            {Failure{query->reason(error, "the idle monitor " + query->monitor)}, true});
      guint64 milliseconds = 0;
      g_variant_get(idle.get(), "(t)", &milliseconds);
      query->finish({IdleDuration::from_milliseconds(milliseconds), true});
    } catch (...) {
      report_caught_and_finish(query);
    }
  }

  // For a step that threw before it could finish.
  static void report_caught_and_finish(BusQuery* query) noexcept {
    report_caught("the idle query");
    query->finish({Failure{"the idle query failed"}});
  }
};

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

void ask_bus_idle_time(const std::optional<std::string>& address,
                       std::function<void(BusIdleAnswer)> done) {
  if (!address) return done({Failure{"no session bus address"}});
  auto* query = new BusQuery(std::move(done));
  query->bound.reset(g_timeout_source_new(static_cast<guint>(kBusAnswerWithin.count())));
  g_source_set_callback(query->bound.get(), BusQuery::on_bound, query, nullptr);
  g_source_attach(query->bound.get(), g_main_context_get_thread_default());
  g_dbus_connection_new_for_address(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, query->cancellable.get(), BusQuery::on_connected, query);
}

IdleQueryResult query_bus_idle_time(const std::optional<std::string>& address) {
  std::unique_ptr<GMainContext, glue::Deleter<g_main_context_unref>> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  std::optional<BusIdleAnswer> answer;
  ask_bus_idle_time(address, [&](BusIdleAnswer got) { answer = std::move(got); });
  while (!answer) g_main_context_iteration(context.get(), TRUE);
  // What GDBus still hands back of the closed connection.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
  return std::move(answer->result);
}

}  // namespace brrap
