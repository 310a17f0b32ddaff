/*
 * Checks which of two live idle sources a query uses for a given environment. An X server and a
 * bus monitor run side by side for the whole test, and a table of environments is worked through
 * one row at a time. Each row sets three variables, lets one query settle, then asks again with
 * the output captured, so both the result and the silence of the second query are checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "idle/idle.hpp"
#include "idle_monitor.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

using test::IdleMonitorService;
using test::SessionBus;
using test::TempDir;
using test::Xvfb;

// An empty optional removes the variable, so nothing is carried over from the previous row.
void set_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// Both sources run at once and answer very different counts, so each answer
// shows which source gave it.
TEST(IdleQuery, TheSessionKindPicksTheOnlySourceAsked) {
  constexpr std::uint64_t bus_seconds = 7777;
  Xvfb x_server;
  SessionBus bus;
  // The reply is 7777999 ms, so the expected 7777 also shows that the part second is dropped;
  // rounding would give 7778.
  IdleMonitorService monitor(
      bus, {"--reply=" + std::to_string(bus_seconds * 1000 + 999), "org.gnome.Mutter.IdleMonitor"});
  TempDir nowhere;
  const std::string no_bus = "unix:path=" + (nowhere.path() / "bus").string();
  // No compositor either, which a Wayland session without a bus would ask.
  unsetenv("WAYLAND_DISPLAY");

  enum class Source { bus, x11, none };
  struct Case {
    std::optional<std::string> session_type, display, bus_address;
    Source answers;
  };
  // The session type has to match exactly: a capital letter or a trailing space sends the query to
  // X11, as does an unset variable.
  const Case cases[] = {
      {"wayland", x_server.display(), bus.address(), Source::bus},
      {"Wayland", x_server.display(), bus.address(), Source::x11},
      {"x11", x_server.display(), bus.address(), Source::x11},
      {std::nullopt, x_server.display(), bus.address(), Source::x11},
      {"wayland ", x_server.display(), bus.address(), Source::x11},
      // No fallback from either source to the other.
      {"wayland", x_server.display(), no_bus, Source::none},
      {"x11", std::nullopt, bus.address(), Source::none},
  };
  for (const auto& c : cases) {
    const std::string label = c.session_type.value_or("(unset)") + " with DISPLAY " +
                              c.display.value_or("(unset)") + ", bus " +
                              c.bus_address.value_or("(unset)");
    set_env("XDG_SESSION_TYPE", c.session_type);
    set_env("DISPLAY", c.display);
    set_env("DBUS_SESSION_BUS_ADDRESS", c.bus_address);

    auto idle = test::settled_idle_time();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // As the command answers: the whole seconds, 0 when no source answers.
    auto again = query_idle_time();
    std::uint64_t seconds = again ? again->seconds : 0;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << label;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << label;

    switch (c.answers) {
      case Source::bus:
        ASSERT_TRUE(idle.ok()) << label << ": " << idle.error().text;
        EXPECT_EQ(idle->seconds, bus_seconds) << label;
        EXPECT_EQ(seconds, bus_seconds) << label;
        break;
      case Source::x11:
        ASSERT_TRUE(idle.ok()) << label << ": " << idle.error().text;
        // The server started with this test, so its count stays far below the monitor's 7777.
        EXPECT_LT(idle->seconds, 60u) << label;
        EXPECT_LT(seconds, 60u) << label;
        break;
      case Source::none:
        // A fresh X server may also count 0 seconds, so only the failed result tells the two
        // apart.
        EXPECT_FALSE(idle.ok()) << label;
        EXPECT_EQ(seconds, 0u) << label;
        break;
    }
  }
}

}  // namespace
}  // namespace brrap
