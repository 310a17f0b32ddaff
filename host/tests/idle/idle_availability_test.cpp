// An idle source that fails is told, once: the command still answers 0, but
// the first failure writes why, the first answer after failures says so,
// and while it fails the reason is there for the status card.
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
using test::Xvfb;

// What one recorded answer returned and wrote. The streams stay apart because the tests expect a
// failure on stderr and a recovery on stdout.
struct Recorded {
  std::uint64_t seconds;
  std::string out, err;
};

// The query itself runs while both streams are captured, so a line it wrote would show up in the
// result too. Both captures must end before the next call, as gtest allows one capture per stream
// at a time.
Recorded record(IdleAvailability& availability) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto seconds = availability.record(test::settled_idle_time());
  auto out = testing::internal::GetCapturedStdout();
  return {seconds, out, testing::internal::GetCapturedStderr()};
}

// With WAYLAND_DISPLAY unset there is no compositor to fall back on, so the reason is the bus's
// alone.
TEST(IdleAvailability, AWaylandBusWithoutMonitorIsToldOnceUntilOneAnswers) {
  SessionBus bus;
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  const std::string name = "org.gnome.Mutter.IdleMonitor";
  IdleAvailability availability;
  const std::string unavailable = "Idle time unavailable: No IdleMonitor service found\n";

  struct Step {
    const char* what;
    bool monitor_runs;
    std::string out, err;
  };
  // The order matters, as one IdleAvailability lives through all steps: "gone again" writes the
  // failure line a second time only because an answer came in between.
  const Step steps[] = {
      {"the first query, failing", false, "", unavailable},
      {"failing again", false, "", ""},
      {"and again", false, "", ""},
      {"a monitor that answers", true, "Idle time available again\n", ""},
      {"answering again", true, "", ""},
      {"gone again", false, "", unavailable},
      {"still gone", false, "", ""},
  };
  std::optional<IdleMonitorService> monitor;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A running monitor is kept for the next step; its 7000 milliseconds are the 7 seconds
    // expected below.
    if (step.monitor_runs && !monitor)
      monitor.emplace(bus, std::vector<std::string>{"--reply=7000", name});
    if (!step.monitor_runs) monitor.reset();
    auto recorded = record(availability);
    EXPECT_EQ(recorded.seconds, step.monitor_runs ? 7u : 0u);
    EXPECT_EQ(recorded.out, step.out);
    EXPECT_EQ(recorded.err, step.err);
    // Checked in the silent steps too: the reason must outlast the one line written, and go with
    // the first answer.
    EXPECT_EQ(
        availability.unavailable_reason(),
        step.monitor_runs ? std::nullopt : std::optional<std::string>("No IdleMonitor service found"));
  }
}

TEST(IdleAvailability, AnXServerWithoutTheScreenSaverExtensionIsTold) {
  Xvfb without(Xvfb::WithoutScreenSaver{});
  Xvfb with;
  setenv("XDG_SESSION_TYPE", "x11", 1);
  IdleAvailability availability;

  setenv("DISPLAY", with.display().c_str(), 1);
  auto first = record(availability);
  EXPECT_EQ(first.out + first.err, "") << "a source that answers from the start is not news";

  // Only DISPLAY changes; the same object sees a success turn into a failure.
  setenv("DISPLAY", without.display().c_str(), 1);
  auto failing = record(availability);
  EXPECT_EQ(failing.seconds, 0u);
  EXPECT_EQ(failing.err, "Idle time unavailable: no MIT-SCREEN-SAVER extension\n");
  EXPECT_EQ(availability.unavailable_reason(), "no MIT-SCREEN-SAVER extension");

  // Another reason while it still fails: the card follows, no new line.
  unsetenv("DISPLAY");
  auto other = record(availability);
  EXPECT_EQ(other.out + other.err, "");
  EXPECT_EQ(availability.unavailable_reason(), "DISPLAY is not set");
}

}  // namespace
}  // namespace brrap
