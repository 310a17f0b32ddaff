#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "idle/idle_x11.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;
using test::Xvfb;

class IdleX11 : public testing::Test {
 protected:
  // Nothing here talks to a session bus; pointing the variable nowhere keeps
  // anything that tries from autolaunching one that outlives the test.
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1); }

  std::uint64_t idle_ms() {
    auto idle = query_x11_idle_time(server.display().c_str());
    EXPECT_TRUE(idle.ok()) << idle.error().text;
    return idle ? idle->milliseconds() : 0;
  }

  void move_pointer() {
    ChildProcess xdotool({"xdotool", "mousemove_relative", "--", "5", "5"},
                         {{"DISPLAY", server.display()}}, logs.path());
    ASSERT_EQ(xdotool.wait_exit(10s), 0) << xdotool.err();
  }

  TempDir logs;
  Xvfb server;
};

TEST_F(IdleX11, CountGrowsWhileNothingHappensAndInputResetsIt) {
  auto first = idle_ms();
  ASSERT_TRUE(test::wait_until([&] { return idle_ms() >= first + 1000; }, 5s));

  move_pointer();
  auto idle = query_x11_idle_time(server.display().c_str());
  ASSERT_TRUE(idle.ok()) << idle.error().text;
  EXPECT_EQ(idle->seconds, 0u) << idle->milliseconds() << " ms after the pointer moved";
}

TEST_F(IdleX11, FailsWithoutADisplayToAsk) {
  const std::optional<std::string> cases[] = {
      std::nullopt,  // DISPLAY unset
      ":" + std::to_string(test::unused_display_number(5000)), "not a display name",
      server.display() + ".1",  // a screen the server does not have
  };
  for (const auto& display : cases) {
    auto idle = query_x11_idle_time(display ? display->c_str() : nullptr);
    EXPECT_FALSE(idle.ok()) << display.value_or("(unset)") << " answered " << idle->seconds;
  }
}

// The program's source keeps its connection: it answers as a new one does,
// and when its server has gone it fails, and answers again from the next
// server on that display.
TEST_F(IdleX11, AKeptConnectionFollowsTheServerThroughARestart) {
  X11Idle kept;
  auto first = kept.query(server.display().c_str());
  ASSERT_TRUE(first.ok()) << first.error().text;
  move_pointer();
  auto after_input = kept.query(server.display().c_str());
  ASSERT_TRUE(after_input.ok()) << after_input.error().text;
  EXPECT_EQ(after_input->seconds, 0u);

  // Not 6000, where the X server fault test starts its own servers again:
  // run side by side, one took the number while the other's server was away.
  int number = test::unused_display_number(6500);
  std::string display = ":" + std::to_string(number);
  auto restarted = std::make_optional<Xvfb>(number);
  ASSERT_TRUE(kept.query(display.c_str()).ok()) << "a display of its own";
  restarted.reset();
  EXPECT_FALSE(kept.query(display.c_str()).ok()) << "answered with no server";
  restarted.emplace(number);
  auto again = kept.query(display.c_str());
  EXPECT_TRUE(again.ok()) << again.error().text;
}

TEST_F(IdleX11, LeavesNoConnectionBehind) {
  // The server accepts a few hundred clients at once, so queries that kept
  // their connections would start failing well before this many.
  for (int i = 0; i < 400; ++i) {
    auto idle = query_x11_idle_time(server.display().c_str());
    ASSERT_TRUE(idle.ok()) << "query " << i << ": " << idle.error().text;
  }
}

}  // namespace
}  // namespace brrap
