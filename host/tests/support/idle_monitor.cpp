/*
 * Runs the idle monitor helper as a child process on a test's bus and steers it from outside:
 * signals make it drop or retake its bus names, and a D-Bus call sets its idle time. Starting it
 * and changing its names both block until polling shows the change. Each bus call opens a
 * connection of its own, so the test shares none with the program. The settling query at the end
 * works differently: it drives the program's own idle sources in this process by running the
 * default main context.
 */
#include "idle_monitor.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "glue/gio.hpp"
#include "glue/glib.hpp"
#include "idle/idle_bus.hpp"
#include "idle/idle_compositor.hpp"

namespace brrap::test {

namespace {

// A floating `parameters` is taken over by the call. GDBus reports a reply of a type other than
// `reply_type` as an error, so callers can unpack the result without checking it.
glib::VariantPtr call_sync(const std::string& address, const char* destination, const std::string& path,
                           const char* interface, const char* method, GVariant* parameters,
                           const char* reply_type) {
  glib::Error error;
  auto connection = gio::connect_private(address, error);
  if (!connection) throw std::runtime_error("cannot reach the bus: " + error.message());
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), destination, path.c_str(), interface, method, parameters,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) throw std::runtime_error(std::string(method) + " failed: " + error.message());
  return reply;
}

}  // namespace

IdleMonitorService::IdleMonitorService(const SessionBus& bus, std::vector<std::string> arguments)
    : address_(bus.address()) {
  // Done before `arguments` is moved into the process. An option's value has to be joined to it,
  // as in "--option=value": as a word of its own it would count as a name to wait for.
  for (const auto& argument : arguments)
    if (!argument.starts_with("--")) names_.push_back(argument);
  arguments.insert(arguments.begin(), BRRAP_TEST_HELPERS_DIR "/test_idle_monitor");
  process_.emplace(std::move(arguments), EnvChanges{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                   dir_.path());
  // An early exit ends the wait too, so a helper that fails at once is reported without the full
  // 20 seconds; hence the second look at running() below.
  bool ready = wait_until(
      [&] { return process_->out().find("ready\n") != std::string::npos || !process_->running(); },
      20s);
  if (!ready || !process_->running())
    throw std::runtime_error("test_idle_monitor did not start: " + process_->err());
}

void IdleMonitorService::release_names() {
  process_->signal(SIGUSR1);
  await_names(false);
}

void IdleMonitorService::own_names() {
  process_->signal(SIGUSR2);
  await_names(true);
}

void IdleMonitorService::await_names(bool listed) {
  // A change that is half done satisfies neither direction: every name must be present, or every
  // name absent. With no names this holds at once.
  auto all_match = [&] {
    auto names = bus_names(address_);
    return std::all_of(names_.begin(), names_.end(), [&](const std::string& name) {
      return (std::find(names.begin(), names.end(), name) != names.end()) == listed;
    });
  };
  if (!wait_until(all_match, 10s))
    throw std::runtime_error(std::string("test_idle_monitor did not ") +
                             (listed ? "take" : "give back") + " its names: " + process_->err());
}

std::vector<std::string> bus_names(const std::string& address) {
  auto reply = call_sync(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
  std::vector<std::string> names;
  glib::VariantPtr list(g_variant_get_child_value(reply.get(), 0));
  for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
    glib::VariantPtr name(g_variant_get_child_value(list.get(), i));
    names.emplace_back(g_variant_get_string(name.get(), nullptr));
  }
  return names;
}

void set_idletime(const std::string& address, const std::string& name, std::uint64_t milliseconds) {
  // The name serves as both destination and interface. "(t)" reads 64 bits from the variable
  // arguments, hence the cast.
  call_sync(address, name.c_str(), idle_monitor_path(name), name.c_str(), "SetIdletime",
            g_variant_new("(t)", static_cast<guint64>(milliseconds)), "()");
}

IdleQueryResult settled_idle_time() {
  auto settled = [] { return !idle_source().asking() && !compositor_idle().connecting(); };
  // The bus's answer, then the compositor's connection that it may start.
  for (int round = 0; round < 2; ++round) {
    (void)query_idle_time();
    bool done = wait_until(
        [&] {
          // Runs what is ready without blocking, so callbacks are delivered on this thread before
          // the state is judged.
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return settled();
        },
        20s, 1ms);
    if (!done) throw std::runtime_error("the idle query did not settle");
  }
  return query_idle_time();
}

}  // namespace brrap::test
