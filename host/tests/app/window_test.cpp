#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "desktop.hpp"
#include "idle_monitor.hpp"
#include "program_session.hpp"

namespace brrap::test {
namespace {

using Json = nlohmann::json;

// The real program in a private desktop, its window found and shown by its
// own page when the splash ends.
class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    auto item = desktop.watcher().wait_for_item();
    ASSERT_TRUE(item) << program->err();
    tray.emplace(desktop.bus(), *item);
    auto found = desktop.x11().wait_for_window("Brrap");
    ASSERT_TRUE(found);
    window = *found;
    ASSERT_TRUE(wait_until([&] { return x11().is_viewable(window); }, 40s))
        << "the page's show_main_window never came: " << program->err();
  }
  X11Client& x11() { return desktop.x11(); }
  void show() {
    ASSERT_TRUE(tray->click("Show"));
    ASSERT_TRUE(wait_until([&] { return x11().is_viewable(window); }, 10s));
  }
  bool shown_and_focused() {
    return wait_until(
        [&] {
          return x11().is_viewable(window) && x11().wm_state(window) == WmState::Normal &&
                 x11().active_window() == window;
        },
        10s);
  }
  std::size_t count(const std::string& line) {
    auto out = program->out();
    std::size_t n = 0;
    for (auto at = out.find(line + "\n"); at != std::string::npos; at = out.find(line + "\n", at + 1))
      ++n;
    return n;
  }

  Desktop desktop;
  TempDir dir;
  std::unique_ptr<ChildProcess> program = desktop.launch();
  std::optional<TrayItemClient> tray;
  xcb_window_t window = 0;
};

TEST_F(MainWindow, OffersItsIconAtTheSizesDesktopsDraw) {
  // _NET_WM_ICON: for each size its width, height and that many pixels.
  auto bytes = x11().property(window, x11().atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL);
  std::vector<std::uint32_t> cardinals(bytes.size() / 4);
  std::memcpy(cardinals.data(), bytes.data(), cardinals.size() * 4);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::vector<std::uint32_t> centres;
  for (std::size_t at = 0; at + 2 <= cardinals.size();) {
    auto width = cardinals[at], height = cardinals[at + 1];
    ASSERT_LE(at + 2 + std::size_t(width) * height, cardinals.size());
    sizes.emplace_back(width, height);
    centres.push_back(cardinals[at + 2 + std::size_t(height / 2) * width + width / 2]);
    at += 2 + std::size_t(width) * height;
  }
  // The 32 x 32 default icon first, as designed, then larger ones for larger places.
  EXPECT_EQ(sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                       {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
  // All of them the same opaque picture, not a blank.
  for (auto centre : centres) EXPECT_EQ(centre >> 24, 0xffu) << std::hex << centre;
}

TEST_F(MainWindow, ARightClickOpensNoBrowserMenu) {
  // WebKit's own menu offers Back, Forward, Stop and Reload, and Reload
  // would wipe every setting and counter of the page.
  // GTK keeps a few of its own mapped off screen.
  const auto before = x11().viewable_popups();
  ChildProcess xdotool(
      {"xdotool", "mousemove", "--window", std::to_string(window), "175", "250", "click", "3"},
      {{"DISPLAY", desktop.xvfb().display()}}, dir.path());
  ASSERT_EQ(xdotool.wait_exit(10s), 0) << xdotool.err();
  EXPECT_FALSE(wait_until([&] { return x11().viewable_popups() != before; }, 3s));
}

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
  EXPECT_TRUE(wait_until([&] { return count("Close Requested - Hiding") == 1; }, 5s)) << program->out();
  EXPECT_TRUE(program->running());

  // Shown again: the same window, not a new one.
  show();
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
  EXPECT_EQ(std::count(state.begin(), state.end(), "_NET_WM_STATE_HIDDEN"), 0);
}

TEST_F(MainWindow, ShowOnAVisibleWindowChangesNothing) {
  ASSERT_TRUE(shown_and_focused());
  ASSERT_TRUE(tray->click("Show"));
  ASSERT_TRUE(tray->click("Show"));
  EXPECT_TRUE(shown_and_focused());
  EXPECT_EQ(x11().size(window), std::pair(350, 500));
  EXPECT_EQ(program->out(), "");
}

// A window manager with focus-stealing prevention (mutter) refuses, and
// complains of, a request to activate a window that carries no time. The
// page asks for the window when its splash ends and the tray menu when
// "Show" is chosen; neither hands the program an input event's time.
TEST(MainWindowActivation, AsksTheWindowManagerWithARealTime) {
  Desktop desktop;
  auto& x11 = desktop.x11();
  x11.watch_root_messages();
  auto program = desktop.launch();
  auto item = desktop.watcher().wait_for_item();
  ASSERT_TRUE(item) << program->err();
  TrayItemClient tray(desktop.bus(), *item);
  auto window = x11.wait_for_window("Brrap");
  ASSERT_TRUE(window);
  auto requests = [&] {
    auto all = x11.root_messages("_NET_ACTIVE_WINDOW");
    std::erase_if(all, [&](const RootMessage& message) { return message.window != *window; });
    return all;
  };
  ASSERT_TRUE(wait_until([&] { return !requests().empty(); }, 40s))
      << "the splash's end asked for no activation: " << program->err();
  ASSERT_TRUE(wait_until([&] { return x11.is_viewable(*window); }, 10s));
  x11.send_delete_window(*window);
  ASSERT_TRUE(wait_until([&] { return !x11.is_viewable(*window); }, 10s));
  auto before_show = requests().size();
  ASSERT_TRUE(tray.click("Show"));
  ASSERT_TRUE(wait_until([&] { return requests().size() > before_show; }, 10s))
      << "the tray's Show asked for no activation";
  for (const auto& request : requests()) EXPECT_NE(request.data[1], 0u) << "a request without a time";
}

// The page lives on while its window is hidden: the same document, with
// whatever it held, comes back with the window.
TEST(MainWindowPage, KeepsItsStateThroughCloseAndShow) {
  ProgramSession session;
  auto& x11 = session.x11();
  auto window = x11.wait_for_window("Brrap");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_until([&] { return x11.is_viewable(*window); }, 40s));
  ASSERT_EQ(session.page().execute("window.heldByThePage = 42; return location.href;"),
            "brrap://localhost/index.html");

  x11.send_delete_window(*window);
  ASSERT_TRUE(wait_until([&] { return !x11.is_viewable(*window); }, 10s));
  ASSERT_TRUE(session.wait_for_output("Close Requested - Hiding\n", 5s));
  EXPECT_EQ(session.invoke("show_main_window"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return x11.is_viewable(*window); }, 10s));
  EXPECT_EQ(session.page().execute("return window.heldByThePage;"), 42);
}

// The page's monitoring timer, seen from outside: in a Wayland session each
// tick asks the bus's idle monitor, and the bus's own monitor stamps each
// call.
TEST(HiddenPage, KeepsItsOneSecondTicks) {
  Desktop desktop;
  IdleMonitorService idle_monitor(desktop.bus(), {"org.gnome.Mutter.IdleMonitor"});
  TempDir logs;
  ChildProcess calls({"dbus-monitor", "--address", desktop.bus().address(), "--profile",
                      "type='method_call',member='GetIdletime'"},
                     {}, logs.path());
  ASSERT_TRUE(wait_until([&] { return calls.out().starts_with("#type"); }, 10s)) << calls.err();
  auto program = desktop.launch({{"XDG_SESSION_TYPE", "wayland"}});
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s)) << program->err();

  desktop.x11().send_delete_window(*window);
  ASSERT_TRUE(wait_until([&] { return !desktop.x11().is_viewable(*window); }, 10s));
  auto hidden_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // WebKit stretches the timers of a hidden page only after a few seconds.
  constexpr double kSettle = 4, kSpan = 8;
  std::this_thread::sleep_for(std::chrono::duration<double>(kSettle + kSpan + 0.5));

  std::vector<double> ticks;
  std::istringstream lines(calls.out());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string type;
    double stamp = 0;
    if (fields >> type >> stamp && type == "mc" && stamp >= hidden_at + kSettle &&
        stamp < hidden_at + kSettle + kSpan)
      ticks.push_back(stamp);
  }
  std::ostringstream gaps;
  for (std::size_t i = 1; i < ticks.size(); ++i) gaps << ticks[i] - ticks[i - 1] << "s ";
  // One a second gives 8; stretched to two seconds it would be 4.
  EXPECT_GE(ticks.size(), 7u) << "gaps between ticks: " << gaps.str();
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace brrap::test
