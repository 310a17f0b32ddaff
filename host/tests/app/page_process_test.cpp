// The page's web process ending under the running program (a crash, an
// out-of-memory kill): the page comes back from its defaults, monitoring
// goes on, and the window stays as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <thread>

#include "desktop.hpp"
#include "idle_monitor.hpp"
#include "program_session.hpp"

namespace brrap::test {
namespace {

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
  ASSERT_TRUE(wait_until([&] { return occurrences(program->out(), nag) == 1; }, 20s)) << program->out();
  if (GetParam()) {
    desktop.x11().send_delete_window(*window);
    ASSERT_TRUE(wait_until([&] { return !desktop.x11().is_viewable(*window); }, 20s));
  }

  pid_t web_process = web_process_of(program->pid());
  ASSERT_NE(web_process, 0);
  ASSERT_EQ(kill(web_process, SIGKILL), 0);
  ASSERT_TRUE(wait_until(
      [&] {
        return program->err().find("Page process ended: crashed; loading the page again\n") !=
               std::string::npos;
      },
      20s))
      << program->err();
  // Monitoring resumes within 3 s; the bound leaves room for a busy machine.
  EXPECT_TRUE(wait_until([&] { return occurrences(program->out(), nag) == 2; }, 15s)) << program->out();
  // Past the reloaded page's splash.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(desktop.x11().is_viewable(*window), !GetParam());
  EXPECT_EQ(occurrences(program->err(), "Page process ended"), 1u);
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(Window, PageProcess, testing::Bool(),
                         [](const auto& info) { return info.param ? "Hidden" : "Visible"; });

// A page process that dies at every load: the first load comes at once,
// each later one only after a wait that doubles, written in the ending's
// line; the page comes back once it is left alone, and monitoring resumes.
// Each process is killed once its page has ticked: one killed while it
// starts makes WebKit's sandbox launcher end the whole program (its
// "readPIDFromPeer" error), which the program's watch mends by starting it
// again (program_watch_test).
TEST(PageProcessLoop, ACrashLoopWaitsLongerEachTimeAndThePageComesBack) {
  Desktop desktop;
  const std::string name = "org.example.Mutter.IdleMonitor";
  IdleMonitorService monitor(desktop.bus(), {"--reply=180000", name});
  auto program = desktop.launch({{"XDG_SESSION_TYPE", "wayland"}});
  // Idle at the threshold: every page that loads nags at its first tick.
  const std::string nag = "Request to play sound: brrap.mp3\n";

  const std::string ended = "Page process ended: crashed; loading the page again";
  const struct {
    std::string line;
    std::chrono::seconds wait;
  } endings[] = {{ended + "\n", 0s},
                 {ended + " in 1 s\n", 1s},
                 {ended + " in 2 s\n", 2s},
                 {ended + " in 4 s\n", 4s}};
  pid_t killed = 0;
  Clock::time_point killed_at;
  std::chrono::seconds waited = 0s;
  std::size_t loads = 0;
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.line);
    pid_t web_process = 0;
    ASSERT_TRUE(wait_until(
        [&] {
          web_process = web_process_of(program->pid());
          return web_process != 0 && web_process != killed;
        },
        90s))
        << program->err();
    // Loaded again no sooner than the wait said: the kill came before the
    // ending's line, and the line before the wait began.
    if (killed) {
      EXPECT_GE(Clock::now() - killed_at, waited);
    }
    ++loads;
    ASSERT_TRUE(wait_until([&] { return occurrences(program->out(), nag) == loads; }, 90s))
        << program->out();
    killed_at = Clock::now();
    ASSERT_EQ(kill(web_process, SIGKILL), 0);
    killed = web_process;
    ASSERT_TRUE(wait_until([&] { return program->err().find(ending.line) != std::string::npos; }, 60s))
        << program->err();
    waited = ending.wait;
  }
  // Left alone, the page is back and nags again from its defaults.
  ASSERT_TRUE(wait_until([&] { return occurrences(program->out(), nag) == loads + 1; }, 90s))
      << program->out();
  EXPECT_GE(Clock::now() - killed_at, waited);
  EXPECT_EQ(occurrences(program->err(), "Page process ended"), 4u) << program->err();
  EXPECT_TRUE(program->running());
}

// A page that allocates without end: its process is ended at the memory
// limit, the ending is written, the page comes back and the next nag is
// heard. The script takes 32 MB every 100 ms, so that the limit is reached
// in seconds, and stops at 3 GB so that a limit that does not hold fails
// the test without taking the machine's memory. One runaway keeps its page
// ticking, one keeps what it takes as Blobs, which the engine holds in its
// network process; the last holds the page's script thread in a loop, so that no
// request reaches the host until its process ends.
struct Runaway {
  std::string name;
  std::string script;
};

void PrintTo(const Runaway& runaway, std::ostream* out) { *out << runaway.name; }

class PageProcessMemory : public testing::TestWithParam<Runaway> {};

TEST_P(PageProcessMemory, ARunawayPageIsEndedAtItsLimitAndComesBack) {
  ProgramSession session({.env = {{"XDG_SESSION_TYPE", "wayland"}}});
  IdleMonitorService monitor(session.desktop().bus(),
                             {"--reply=180000", "org.example.Mutter.IdleMonitor"});
  ASSERT_TRUE(wait_until([&] { return session.audio().opened(); }, 90s)) << session.program().err();
  const std::string nag = "Request to play sound: brrap.mp3\n";
  ASSERT_TRUE(wait_until([&] { return session.count_output(nag) == 1; }, 90s))
      << session.program().out();

  session.page().execute(GetParam().script);
  const std::string line = "Page process ended: exceeded its memory limit; loading the page again\n";
  ASSERT_TRUE(wait_until([&] { return session.program().err().find(line) != std::string::npos; }, 90s))
      << session.program().err();
  auto ended_at = Clock::now();
  ASSERT_TRUE(wait_until([&] { return session.count_output(nag) == 2; }, 90s))
      << session.program().out();
  EXPECT_TRUE(wait_until(
      [&] {
        auto captured = session.audio().read();
        return captured.first_sound(captured.frame_at(ended_at), captured.frames()).has_value();
      },
      60s))
      << "the nag after the reload was not heard";
  EXPECT_EQ(occurrences(session.program().err(), "Page process ended"), 1u) << session.program().err();
  EXPECT_TRUE(session.program().running());
}

INSTANTIATE_TEST_SUITE_P(
    Runaways, PageProcessMemory,
    testing::Values(
        // Each Blob's bytes go to the engine's network process, and the
        // page's own array is garbage at once.
        Runaway{"Blobs",
                "window.held = [];"
                "setInterval(() => window.held.length < 96 && window.held.push(new Blob([new Uint8Array(32 << "
                "20).fill(1)])), 100);"},
        Runaway{"Ticking",
                "window.held = [];"
                "setInterval(() => window.held.length < 96 && window.held.push(new Uint8Array(32 << "
                "20).fill(1)), 100);"},
        // Started from a timer, so that the driver's call has had its answer.
        Runaway{"Looping",
                "setTimeout(() => {"
                "  const held = [];"
                "  for (;;) {"
                "    const next = Date.now() + 100;"
                "    while (Date.now() < next) {}"
                "    if (held.length < 96) held.push(new Uint8Array(32 << 20).fill(1));"
                "  }"
                "}, 500);"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brrap::test
