// The page's web process ending under the running program (a crash, an
// out-of-memory kill): the page comes back from its defaults, monitoring
// goes on, and the window stays as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "desktop.hpp"
#include "idle_monitor.hpp"
#include "program_session.hpp"

namespace brrap::test {
namespace {

std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

// Whether the window was closed to the tray before the process ended.
class PageProcess : public testing::TestWithParam<bool> {};

TEST_P(PageProcess, EndingLoadsThePageAgainAndMonitoringGoesOn) {
  Desktop desktop;
  // Idle at exactly the default threshold at every tick: a page that starts
  // from its defaults nags once, on its first tick, and then holds the nag.
  const std::string name = "org.example.Mutter.IdleMonitor";
  IdleMonitorService monitor(desktop.bus(), {"--reply=180000", name});
  auto program = desktop.launch({{"XDG_SESSION_TYPE", "wayland"}});
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window) << program->err();
  ASSERT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s)) << program->err();
  const std::string nag = "Request to play sound: brrap.mp3\n";
  ASSERT_TRUE(wait_until([&] { return count(program->out(), nag) == 1; }, 20s)) << program->out();
  if (GetParam()) {
    desktop.x11().send_delete_window(*window);
    ASSERT_TRUE(wait_until([&] { return !desktop.x11().is_viewable(*window); }, 20s));
  }

  pid_t web_process = web_process_of(program->pid());
  ASSERT_NE(web_process, 0);
  ASSERT_EQ(kill(web_process, SIGKILL), 0);
  ASSERT_TRUE(wait_until(
      [&] { return program->err().find("Page process ended: crashed; loading the page again\n") != std::string::npos; },
      20s))
      << program->err();
  // Monitoring resumes within 3 s; the bound leaves room for a busy machine.
  EXPECT_TRUE(wait_until([&] { return count(program->out(), nag) == 2; }, 15s)) << program->out();
  // Past the reloaded page's splash.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(desktop.x11().is_viewable(*window), !GetParam());
  EXPECT_EQ(count(program->err(), "Page process ended"), 1u);
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(Window, PageProcess, testing::Bool(),
                         [](const auto& info) { return info.param ? "Hidden" : "Visible"; });

}  // namespace
}  // namespace brrap::test
