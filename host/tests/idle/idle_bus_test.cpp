/*
 * Runs idle monitor services with chosen names and replies on a test bus, and checks what
 * query_bus_idle_time answers for that bus's address. The query takes the address as an argument,
 * so these tests set no environment variables. Replies are in milliseconds and answers in seconds
 * and nanoseconds. Where a service or connection has to disappear, the test polls for up to five
 * seconds instead of checking once.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "idle/idle_bus.hpp"
#include "idle_monitor.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

using test::IdleMonitorService;
using test::SessionBus;
using test::TempDir;
using namespace std::chrono_literals;

class IdleBus : public testing::Test {
 protected:
  // A GLib critical (a call with a malformed path, say) ends the test
  // instead of passing unnoticed.
  void SetUp() override { g_log_set_always_fatal(G_LOG_LEVEL_CRITICAL); }

  // gtest builds a new fixture for each test, so names owned in one test are never listed in
  // another.
  SessionBus bus;
};

TEST_F(IdleBus, AnswersTheMonitorsMillisecondsAsWholeSeconds) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t milliseconds, seconds;
    std::uint32_t nanoseconds;
  };
  // Seconds are cut, not rounded, and the rest goes to nanoseconds: 1999 gives 1 and 999'000'000.
  // The largest value ends in 615, hence 615'000'000; turning it into nanoseconds before dividing
  // would overflow 64 bits.
  const Case cases[] = {
      {0, 0, 0},
      {999, 0, 999'000'000},
      {1000, 1, 0},
      {1999, 1, 999'000'000},
      {4'294'967'295, 4'294'967, 295'000'000},  // the X server's largest count
      {max, max / 1000, 615'000'000},
  };
  const std::string name = "org.gnome.Mutter.IdleMonitor";
  IdleMonitorService service(bus, {name});
  for (const auto& c : cases) {
    // One service runs through all cases, and its value is replaced before each query.
    test::set_idletime(bus.address(), name, c.milliseconds);
    auto idle = query_bus_idle_time(bus.address());
    ASSERT_TRUE(idle.ok()) << c.milliseconds << ": " << idle.error().text;
    EXPECT_EQ(idle->seconds, c.seconds) << c.milliseconds;
    EXPECT_EQ(idle->nanoseconds, c.nanoseconds) << c.milliseconds;
  }
}

TEST_F(IdleBus, TheFirstMonitorInTheDaemonsOrderAnswers) {
  // The daemon lists names in an order of its own, not the order they were
  // taken in, so each pairing is taken both ways round.
  const std::pair<std::string, std::string> pairs[] = {
      {"a.one.IdleMonitor", "b.two.IdleMonitor"},
      {"b.two.IdleMonitor", "a.one.IdleMonitor"},
  };
  // Both services end with the iteration, which frees their names for the opposite pairing.
  for (const auto& [first_owned, second_owned] : pairs) {
    IdleMonitorService first(bus, {"--reply=11000", first_owned});
    IdleMonitorService second(bus, {"--reply=22000", second_owned});
    auto names = test::bus_names(bus.address());
    // The expectation comes from the daemon's own list: whichever monitor stands first there must
    // answer, 11 seconds for the one started first and 22 for the other.
    auto listed_first = *std::find_if(names.begin(), names.end(), [](const std::string& name) {
      return name.find("IdleMonitor") != std::string::npos;
    });
    auto idle = query_bus_idle_time(bus.address());
    ASSERT_TRUE(idle.ok()) << idle.error().text;
    EXPECT_EQ(idle->seconds, listed_first == first_owned ? 11u : 22u) << listed_first;
  }
}

TEST_F(IdleBus, FailsWithoutAnAnsweringMonitor) {
  struct Case {
    const char* what;
    std::vector<std::string> service;  // empty: none runs
    std::optional<std::string> address;
  };
  TempDir nowhere;
  const std::string bus_address = bus.address();
  // In the last two rows a working monitor runs on the fixture's bus, so an answer would mean the
  // query had gone to a bus it was not given. The dash in "Idle-IdleMonitor" is allowed in a bus
  // name but not in an object path; a path built from it unchecked could raise the GLib critical
  // that the fixture makes fatal.
  const Case cases[] = {
      {"no service at all", {}, bus_address},
      {"a name that differs only in case", {"--reply=5000", "org.example.idlemonitor"}, bus_address},
      {"a reply of the wrong type", {"--reply=wrong-type", "org.example.IdleMonitor"}, bus_address},
      {"an error reply", {"--reply=error", "org.example.IdleMonitor"}, bus_address},
      {"a name that makes no object path",
       {"--reply=5000", "org.example.Idle-IdleMonitor"},
       bus_address},
      {"an address where no bus listens",
       {"--reply=5000", "org.example.IdleMonitor"},
       "unix:path=" + (nowhere.path() / "bus").string()},
      {"no address", {"--reply=5000", "org.example.IdleMonitor"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that one row's monitor is gone before the next row starts its
    // own.
    std::optional<IdleMonitorService> service;
    if (!c.service.empty()) service.emplace(bus, c.service);
    auto idle = query_bus_idle_time(c.address);
    // The message is evaluated only when the expectation fails, which is when there is an answer
    // to read.
    EXPECT_FALSE(idle.ok()) << c.what << " answered " << idle->seconds;
  }
}

// "org.example.Idle" holds only part of the searched word, so it must count as no monitor.
TEST_F(IdleBus, SaysWhenNoNameContainsIdleMonitor) {
  IdleMonitorService service(bus, {"--reply=5000", "org.example.Idle"});
  auto idle = query_bus_idle_time(bus.address());
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error().text, "No IdleMonitor service found");
}

TEST_F(IdleBus, KeepsNothingBetweenQueries) {
  EXPECT_FALSE(query_bus_idle_time(bus.address()).ok());

  std::optional<IdleMonitorService> service(std::in_place, bus,
                                            std::vector<std::string>{"--reply=5000", "x.IdleMonitor"});
  auto idle = query_bus_idle_time(bus.address());
  ASSERT_TRUE(idle.ok()) << idle.error().text;
  EXPECT_EQ(idle->seconds, 5u);

  test::set_idletime(bus.address(), "x.IdleMonitor", 9000);
  idle = query_bus_idle_time(bus.address());
  ASSERT_TRUE(idle.ok()) << idle.error().text;
  EXPECT_EQ(idle->seconds, 9u);

  // emplace ends the old service before it starts the new one, so a query that remembered the name
  // x.IdleMonitor would find nobody there.
  service.emplace(bus, std::vector<std::string>{"--reply=3000", "y.IdleMonitor"});
  idle = query_bus_idle_time(bus.address());
  ASSERT_TRUE(idle.ok()) << idle.error().text;
  EXPECT_EQ(idle->seconds, 3u);

  service.reset();
  EXPECT_TRUE(test::wait_until([&] { return !query_bus_idle_time(bus.address()).ok(); }, 5s));
}

TEST_F(IdleBus, LeavesNoConnectionBehind) {
  IdleMonitorService service(bus, {"--reply=5000", "x.IdleMonitor"});
  // Unique names start with a colon and the daemon gives one to each connection, so counting them
  // counts connections.
  auto connections = [&] {
    auto names = test::bus_names(bus.address());
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with(':'); });
  };
  auto before = connections();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(query_bus_idle_time(bus.address()).ok());
  // The daemon may notice a closed connection a little late, so the count gets time to fall back
  // to its earlier value.
  EXPECT_TRUE(test::wait_until([&] { return connections() == before; }, 5s))
      << connections() << " connections, " << before << " before the queries";
}

}  // namespace
}  // namespace brrap
