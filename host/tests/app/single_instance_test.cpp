// One program per user session: a later start shows the running program's
// window and ends, starting nothing of its own.
#include <gtest/gtest.h>

#include "desktop.hpp"

namespace brrap::test {
namespace {

constexpr const char* kAlreadyRunning = "Brrap is already running: showing its window\n";

TEST(SingleInstance, ALaterStartShowsTheRunningWindowAndEnds) {
  Desktop desktop;
  auto first = desktop.launch();
  ASSERT_TRUE(desktop.watcher().wait_for_item()) << first->err();
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s));
  // Closed to the tray: a later start is the way back without one.
  desktop.x11().send_delete_window(*window);
  ASSERT_TRUE(wait_until([&] { return !desktop.x11().is_viewable(*window); }, 40s));

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("later start " + std::to_string(start));
    auto later = desktop.launch();
    ASSERT_EQ(later->wait_exit(40s), 0) << later->err();
    EXPECT_EQ(later->out(), kAlreadyRunning);
    EXPECT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s));
  }
  EXPECT_TRUE(first->running());
  // No tray icon of its own.
  EXPECT_EQ(desktop.watcher().items().size(), 1u);
  EXPECT_EQ(first->out().find("Brrap is already running"), std::string::npos);
}

TEST(SingleInstance, OfTwoStartsAtOnceOneRuns) {
  Desktop desktop;
  auto one = desktop.launch();
  auto other = desktop.launch();
  ASSERT_TRUE(wait_until([&] { return !one->running() || !other->running(); }, 60s))
      << one->err() << other->err();
  auto& ended = one->running() ? other : one;
  auto& runs = one->running() ? one : other;
  EXPECT_EQ(ended->wait_exit(1s), 0) << ended->err();
  EXPECT_EQ(ended->out(), kAlreadyRunning);
  ASSERT_TRUE(desktop.watcher().wait_for_item()) << runs->err();
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window);
  EXPECT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s));
  EXPECT_TRUE(runs->running());
}

TEST(SingleInstance, WithoutASessionBusTheProgramStartsAsUsual) {
  Desktop desktop;
  TempDir nowhere;
  EnvChanges no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere.path() / "bus").string()}};
  auto program = desktop.launch(no_bus);
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window) << program->err();
  EXPECT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s)) << program->err();
  EXPECT_TRUE(program->running());
  EXPECT_EQ(program->out().find("already running"), std::string::npos);
}

}  // namespace
}  // namespace brrap::test
