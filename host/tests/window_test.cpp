/*
 * Drives the running program from outside, as a user and a window manager would: close and
 * minimize requests go through X11, and Show goes through the tray menu. Each test gets its own
 * desktop and process, and setup ends only once the page has shown the window. Results arrive
 * asynchronously from another process, so the tests poll with a time limit before they check
 * state.
 */
#include <gtest/gtest.h>

#include "desktop.hpp"

namespace brrap::test {
namespace {

// The real program in a private desktop, its window found and shown by its
// own page when the splash ends.
class MainWindow : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so tests can rely on tray and window
  // being set.
  void SetUp() override {
    auto item = desktop.watcher().wait_for_item();
    ASSERT_TRUE(item) << program->err();
    tray.emplace(desktop.bus(), *item);
    auto found = desktop.x11().wait_for_window("Brrap");
    ASSERT_TRUE(found);
    window = *found;
    ASSERT_TRUE(wait_until([&] { return x11().is_viewable(window); }, 20s))
        << "the page's show_main_window never came: " << program->err();
  }
  X11Client& x11() { return desktop.x11(); }
  void show() {
    ASSERT_TRUE(tray->click("Show"));
    ASSERT_TRUE(wait_until([&] { return x11().is_viewable(window); }, 10s));
  }
  // All three conditions must hold in the same poll, since a window can be viewable before it
  // becomes the active one.
  bool shown_and_focused() {
    return wait_until(
        [&] {
          return x11().is_viewable(window) && x11().wm_state(window) == WmState::Normal &&
                 x11().active_window() == window;
        },
        10s);
  }
  // The added newline leaves out a line still being written and one that continues after the text.
  // Output is counted from the program's start, so a second close expects 2, not 1.
  std::size_t count(const std::string& line) {
    auto out = program->out();
    std::size_t n = 0;
    for (auto at = out.find(line + "\n"); at != std::string::npos; at = out.find(line + "\n", at + 1))
      ++n;
    return n;
  }

  // Members are destroyed in reverse order: the tray client and the program go before the desktop
  // they use.
  Desktop desktop;
  std::unique_ptr<ChildProcess> program = desktop.launch();
  std::optional<TrayItemClient> tray;
  xcb_window_t window = 0;
};

TEST_F(MainWindow, PageShowsItWithItsFixedSizeAndFocused) {
  EXPECT_TRUE(shown_and_focused());
  auto hints = x11().size_hints(window);
  EXPECT_EQ(hints.min_size, std::pair(350, 500));
  EXPECT_EQ(hints.max_size, std::pair(350, 500));
  EXPECT_EQ(x11().size(window), std::pair(350, 500));
}

TEST_F(MainWindow, CloseHidesTheWindowAndTheProgramLivesOn) {
  x11().send_delete_window(window);
  ASSERT_TRUE(wait_until([&] { return !x11().is_viewable(window); }, 10s));
  EXPECT_TRUE(wait_until([&] { return count("Close Requested - Hiding") == 1; }, 5s))
      << program->out();
  EXPECT_TRUE(program->running());

  // Shown again: the same window, not a new one.
  show();
  // An equal window id proves that closing hid the window and didn't destroy it.
  EXPECT_EQ(x11().find_window("Brrap"), window);
  EXPECT_TRUE(shown_and_focused());

  x11().send_delete_window(window);
  ASSERT_TRUE(wait_until([&] { return !x11().is_viewable(window); }, 10s));
  EXPECT_TRUE(wait_until([&] { return count("Close Requested - Hiding") == 2; }, 5s));
  EXPECT_TRUE(program->running());
  EXPECT_EQ(program->err().find("CRITICAL"), std::string::npos) << program->err();
}

TEST_F(MainWindow, ShowRestoresAMinimizedWindow) {
  x11().iconify(window);
  ASSERT_TRUE(wait_until([&] { return x11().wm_state(window) == WmState::Iconic; }, 10s));
  ASSERT_FALSE(x11().is_viewable(window));
  ASSERT_TRUE(tray->click("Show"));
  EXPECT_TRUE(shown_and_focused());
  auto state = x11().net_wm_state(window);
  // A window manager can leave this flag set on a mapped window, which would then still count as
  // minimized.
  EXPECT_EQ(std::count(state.begin(), state.end(), "_NET_WM_STATE_HIDDEN"), 0);
}

TEST_F(MainWindow, ShowOnAVisibleWindowChangesNothing) {
  ASSERT_TRUE(shown_and_focused());
  ASSERT_TRUE(tray->click("Show"));
  ASSERT_TRUE(tray->click("Show"));
  EXPECT_TRUE(shown_and_focused());
  EXPECT_EQ(x11().size(window), std::pair(350, 500));
  // Closing prints a line, so empty output shows that neither click passed through the close
  // handling.
  EXPECT_EQ(program->out(), "");
}

}  // namespace
}  // namespace brrap::test
