// What starting again for the engine's settings adds to a start: the real
// program, started on one private desktop over and over, once with the engine
// variables already in its environment (one image, the baseline) and once
// without them (it puts them in and starts again), taken in turns so that a
// busy machine weighs on both alike. Measured to the moment the program holds
// its name on the session bus, which comes before the window and the engine
// and after everything that runs before main.
//
//   startup_bench [--table] [--starts N]
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "desktop.hpp"
#include "glue/glib.hpp"
#include "web/engine_environment.hpp"

namespace {

using namespace brrap;
using namespace brrap::test;
using namespace std::chrono_literals;

constexpr const char* kBusName = "zop.brrap.app";

bool name_has_owner(GDBusConnection* bus) {
  glib::Error error;
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      error.out()));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// Milliseconds from exec to the bus name, or a negative number when the
// program did not get there.
double start_once(const Desktop& desktop, GDBusConnection* bus, const EnvChanges& env) {
  TempDir logs;
  auto started = Clock::now();
  ChildProcess program({program_path()}, desktop.environment(env), logs.path());
  bool owned = wait_until([&] { return name_has_owner(bus); }, 30s, 1ms);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  program.stop();
  // The next start must find the name free, or it would only show this one.
  wait_until([&] { return !name_has_owner(bus); }, 10s, 5ms);
  return owned ? ms : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool table = false;
  int starts = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) table = true;
    if (std::strcmp(argv[i], "--starts") == 0 && i + 1 < argc) starts = std::atoi(argv[++i]);
  }
  Desktop desktop;
  glib::Error error;
  auto bus = glib::take_ref(g_dbus_connection_new_for_address_sync(
      desktop.bus().address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) {
    std::fprintf(stderr, "startup_bench: %s\n", error.message().c_str());
    return 1;
  }
  // As the user's own settings, which the program takes as they stand.
  EnvChanges without{{kAddedEngineVariables, std::nullopt}}, with{{kAddedEngineVariables, ""}};
  for (const auto& variable : engine_variables()) {
    without[variable.name] = std::nullopt;
    with[variable.name] = variable.value;
  }
  std::vector<double> again, once;
  for (int i = 0; i < starts; ++i) {
    if (double ms = start_once(desktop, bus.get(), without); ms >= 0) again.push_back(ms);
    if (double ms = start_once(desktop, bus.get(), with); ms >= 0) once.push_back(ms);
  }
  if (!table) std::printf("| benchmark | measure | value | baseline | ratio |\n|---|---|---|---|---|\n");
  double a = median(again), b = median(once);
  std::printf("| startup | exec to bus name, median of %zu | %.1f ms, started again for the engine's settings "
              "| %.1f ms, settings already in the environment | %.2f |\n",
              again.size(), a, b, b > 0 ? a / b : 0.0);
  return 0;
}
