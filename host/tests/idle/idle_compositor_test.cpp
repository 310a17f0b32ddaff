// The compositor's idle protocol on real compositors started headless, KWin
// and sway, whose releases offer different ones (sway 1.7 org_kde_kwin_idle
// alone, sway 1.10 ext_idle_notifier_v1 alone, KWin both): the query uses
// the best of what the compositor offers, and each test says what it met.
// And which source a Wayland session's query asks.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "compositor.hpp"
#include "idle/idle.hpp"
#include "idle/idle_compositor.hpp"
#include "idle_monitor.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;
using test::Compositor;
using test::CompositorKind;
using Clock = std::chrono::steady_clock;

// The program reads the compositor's events in its GUI thread's loop as
// they arrive; so does the test while it waits.
bool wait_in_loop(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  return test::wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return predicate();
      },
      timeout);
}

std::int64_t milliseconds_since(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

std::string kind_name(const testing::TestParamInfo<CompositorKind>& info) {
  return test::to_string(info.param);
}

// What the compositor offers, and the protocol the query should use of it.
std::string best_of(const Compositor& compositor) {
  std::cout << compositor.offer() << "\n";
  return test::best_idle_protocol(compositor.idle_protocols());
}

class CompositorIdleSource : public testing::TestWithParam<CompositorKind> {
 protected:
  Compositor compositor{GetParam()};
  const std::string best = best_of(compositor);
  CompositorIdle idle;

  std::optional<std::uint64_t> milliseconds() {
    auto answer = idle.query(compositor.display());
    if (!answer) return std::nullopt;
    return answer->milliseconds();
  }
};

TEST_P(CompositorIdleSource, CountsFromTheLastInputAndInputEndsTheCount) {
  auto connected = Clock::now();
  // The query answers at once, and connects in the loop meanwhile.
  auto first = idle.query(compositor.display());
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(first->seconds, 0u) << "the compositor has said nothing yet";
  ASSERT_TRUE(wait_in_loop([&] { return !idle.connecting(); }, 10s));
  EXPECT_EQ(idle.protocol(), best);
  EXPECT_EQ(milliseconds(), 0u) << "the compositor has said nothing yet";

  // "Idle" comes a second after the last input, here the connection; the
  // count takes that second in.
  ASSERT_TRUE(wait_in_loop([&] { return milliseconds().value_or(0) >= 2000; }, 20s));
  auto count = *milliseconds();
  EXPECT_LE(count, milliseconds_since(connected) + 200) << "more idle than the connection is old";

  // From there it follows the clock, with no word from the compositor;
  // nor does it need one: a compositor that cannot answer (stopped) still
  // leaves the query its answer, with the time gone on.
  compositor.signal(SIGSTOP);
  auto from = Clock::now();
  auto at_stop = milliseconds();
  std::this_thread::sleep_for(1500ms);
  auto later = milliseconds();
  auto passed = milliseconds_since(from);
  compositor.signal(SIGCONT);
  ASSERT_TRUE(at_stop && later) << "a query waited for the compositor";
  EXPECT_NEAR(static_cast<double>(*later - *at_stop), static_cast<double>(passed), 50);

  compositor.user_input();
  EXPECT_TRUE(wait_in_loop([&] { return milliseconds() == 0u; }, 10s)) << "input did not end the count";
  // Idle again from that input on.
  EXPECT_TRUE(wait_in_loop([&] { return milliseconds().value_or(0) >= 1000; }, 20s));
  EXPECT_EQ(idle.protocol(), best);
}

TEST_P(CompositorIdleSource, ACompositorThatEndsAndComesBackIsFoundAgain) {
  ASSERT_TRUE(milliseconds().has_value());
  ASSERT_TRUE(wait_in_loop([&] { return idle.protocol().has_value(); }, 10s));
  for (int signo : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signo == SIGKILL ? "SIGKILL" : "SIGTERM");
    compositor.end(signo);
    // The loop's watch on the connection sees the hang-up before any query.
    EXPECT_TRUE(wait_in_loop([&] { return !idle.protocol(); }, 5s));
    // Tried again at once after the first ending; the second comes soon
    // after a connection, and waits.
    auto gone = idle.query(compositor.display());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().text,
              (signo == SIGTERM ? "cannot connect to the compositor at " : "the compositor at ") +
                  compositor.display() + (signo == SIGTERM ? "" : " hung up"));
    EXPECT_EQ(idle.protocol(), std::nullopt);

    compositor.start();
    // Tried again after a wait that grows with each failure, at a query.
    ASSERT_TRUE(wait_in_loop(
        [&] {
          (void)milliseconds();
          return idle.protocol().has_value();
        },
        20s));
    EXPECT_EQ(idle.protocol(), best);
    // The new compositor's notification, not a count left from the old one.
    EXPECT_EQ(milliseconds(), 0u);
    EXPECT_TRUE(wait_in_loop([&] { return milliseconds().value_or(0) >= 1000; }, 20s));
  }
}

INSTANTIATE_TEST_SUITE_P(Headless, CompositorIdleSource,
                         testing::Values(CompositorKind::kwin, CompositorKind::sway), kind_name);

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// GNOME's idle monitor keeps answering Wayland sessions, and a monitor that
// fails is not passed over; the compositor answers only where the bus has
// none. The monitor's count is far from anything the compositor could say.
TEST(IdleQuery, AWaylandSessionAsksTheCompositorOnlyWhereTheBusHasNoMonitor) {
  Compositor compositor(CompositorKind::sway);
  test::SessionBus bus;
  test::TempDir nowhere;
  const std::string no_bus = "unix:path=" + (nowhere.path() / "bus").string();
  const std::string no_compositor = (nowhere.path() / "wayland-0").string();
  const std::string name = "org.gnome.Mutter.IdleMonitor";
  const std::string no_monitor = "No IdleMonitor service found";
  unsetenv("DISPLAY");

  enum class Monitor { none, answers, fails };
  enum class Source { bus, compositor, none };
  struct Case {
    const char* what;
    std::string session_type;
    Monitor monitor;
    std::string bus_address;
    std::optional<std::string> wayland_display;
    Source answers;
    std::string reason = {};
  };
  const Case cases[] = {
      {"GNOME", "wayland", Monitor::answers, bus.address(), compositor.display(), Source::bus},
      {"a monitor that fails", "wayland", Monitor::fails, bus.address(), compositor.display(),
       Source::none, "the idle monitor failed"},
      {"a bus without monitor", "wayland", Monitor::none, bus.address(), compositor.display(),
       Source::compositor},
      {"no bus at all", "wayland", Monitor::none, no_bus, compositor.display(), Source::compositor},
      {"no compositor named", "wayland", Monitor::none, bus.address(), std::nullopt, Source::none,
       no_monitor},
      {"a compositor that is not there", "wayland", Monitor::none, bus.address(), no_compositor,
       Source::none, no_monitor + "; cannot connect to the compositor at " + no_compositor},
      {"an X11 session", "x11", Monitor::none, bus.address(), compositor.display(), Source::none,
       "DISPLAY is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<test::IdleMonitorService> monitor;
    if (c.monitor != Monitor::none)
      monitor.emplace(bus,
                      std::vector<std::string>{
                          c.monitor == Monitor::answers ? "--reply=7777000" : "--reply=error", name});
    set_env("XDG_SESSION_TYPE", c.session_type);
    set_env("DBUS_SESSION_BUS_ADDRESS", c.bus_address);
    set_env("WAYLAND_DISPLAY", c.wayland_display);

    auto idle = test::settled_idle_time();
    switch (c.answers) {
      case Source::bus:
        ASSERT_TRUE(idle.ok()) << idle.error().text;
        EXPECT_EQ(idle->seconds, 7777u);
        // Not even connected: the bus is asked first, and it answered.
        EXPECT_EQ(compositor_idle().protocol(), std::nullopt);
        break;
      case Source::compositor:
        ASSERT_TRUE(idle.ok()) << idle.error().text;
        EXPECT_LT(idle->seconds, 60u);
        EXPECT_EQ(compositor_idle().protocol(), best_of(compositor));
        break;
      case Source::none:
        ASSERT_FALSE(idle.ok());
        if (c.monitor == Monitor::fails)
          EXPECT_EQ(idle.error().text.find("cannot connect to the compositor"), std::string::npos)
              << idle.error().text;
        else
          EXPECT_EQ(idle.error().text, c.reason);
        break;
    }
  }
}

// What the program tells of it: once when the compositor goes, once when it
// is back, through the query the command runs.
TEST(IdleAvailability, ACompositorThatGoesAndComesBackIsTold) {
  Compositor compositor(CompositorKind::sway);
  test::SessionBus bus;
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  setenv("WAYLAND_DISPLAY", compositor.display().c_str(), 1);
  IdleAvailability availability;
  struct Told {
    bool answered;
    std::string out, err;
  };
  auto tick = [&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = test::settled_idle_time();
    availability.record(result);
    auto out = testing::internal::GetCapturedStdout();
    return Told{result.ok(), out, testing::internal::GetCapturedStderr()};
  };

  auto first = tick();
  EXPECT_TRUE(first.answered);
  EXPECT_EQ(first.out + first.err, "");
  compositor.end(SIGKILL);
  auto gone = tick();
  EXPECT_FALSE(gone.answered);
  EXPECT_EQ(
      gone.err,
      "Idle time unavailable: No IdleMonitor service found; cannot connect to the compositor at " +
          compositor.display() + "\n");
  EXPECT_EQ(tick().err, "") << "told twice";
  compositor.start();
  // Tried again after a wait that grows with each failure.
  Told back;
  ASSERT_TRUE(test::wait_until(
      [&] {
        back = tick();
        return back.answered;
      },
      20s));
  EXPECT_EQ(back.out, "Idle time available again\n");
  EXPECT_EQ(back.err, "");
}

}  // namespace
}  // namespace brrap
