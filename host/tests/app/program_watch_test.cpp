// The program outliving its own crash: the watch it starts under starts it
// again after an ending it did not ask for (the engine's launcher ending
// the whole program when a page process dies at its start), and passes on
// every other ending, its status or the user's signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "accessibility.hpp"
#include "desktop.hpp"
#include "idle_monitor.hpp"
#include "program_session.hpp"

namespace brrap::test {
namespace {

const std::string nag = "Request to play sound: brrap.mp3\n";
const std::string monitor_name = "org.example.Mutter.IdleMonitor";
constexpr const char* program_name = "zop.brrap.app";

// Idle at the default threshold at every tick: each program that starts
// nags at its first tick.
struct WatchedProgram {
  Desktop desktop;
  IdleMonitorService monitor{desktop.bus(), {"--reply=180000", monitor_name}};
  std::unique_ptr<ChildProcess> watch = desktop.launch({{"XDG_SESSION_TYPE", "wayland"}});

  // The program the watch runs now; 0 when none.
  pid_t program() { return watched_program(watch->pid()); }
  // Up and nagging: its tray item registered (the `items`-th), its name on
  // the bus, its `nags`-th nag asked for.
  ::testing::AssertionResult up(std::size_t items, std::size_t nags) {
    bool ok = wait_until(
        [&] {
          return desktop.watcher().items().size() >= items &&
                 name_has_owner(desktop.bus().address(), program_name) &&
                 occurrences(watch->out(), nag) >= nags;
        },
        60s);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << desktop.watcher().items().size() << " tray items, "
                                         << occurrences(watch->out(), nag) << " nags; " << watch->err();
  }
};

TEST(ProgramWatch, AProgramThatCrashesAtEveryStartIsStartedAgainAndNags) {
  WatchedProgram watched;
  ASSERT_TRUE(watched.up(1, 1));
  const std::string again = "Brrap ended by SIGTRAP (Trace/breakpoint trap); starting it again";
  for (int start = 1; start <= 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    pid_t program = watched.program();
    ASSERT_NE(program, 0);
    // Each page process of this program killed the moment it appears (the
    // page is loaded again once the one before is gone), until one dies as
    // it starts and the engine ends the program with it. On a busy machine
    // a kill may come only once a process has started; the program loads
    // the page again after that one, as after any crash, and its next
    // process is killed in turn. Only this program's: the one the watch
    // starts next is left to come up.
    ASSERT_NE(web_process_of(program), 0);
    std::set<pid_t> killed;
    ASSERT_TRUE(wait_until(
        [&] {
          if (occurrences(watched.watch->err(), again) == static_cast<std::size_t>(start)) return true;
          pid_t web = web_process_of(program);
          if (web && !killed.contains(web) && kill(web, SIGKILL) == 0) killed.insert(web);
          return false;
        },
        120s, 1ms))
        << killed.size() << " page processes killed; " << watched.watch->err();
    // The watch starts it again, and it is there as at any start: its tray
    // item, its name, its nag.
    ASSERT_TRUE(watched.up(1 + start, 1 + start)) << "after the kill";
    EXPECT_NE(watched.program(), program);
  }
  EXPECT_TRUE(watched.watch->running());
  // At once, then after waits that double while the crashes keep coming.
  auto err = watched.watch->err();
  for (const char* wait : {"\n", " in 1 s\n", " in 2 s\n", " in 4 s\n", " in 8 s\n"})
    EXPECT_EQ(occurrences(err, again + wait), 1u) << wait << err;
}

// An engine that can never start its page (a sandbox that fails in this
// session) ends the program at each start: here each page process ends the
// moment it appears. After a few starts in a row the watch gives up, with a
// line that says so and a failure status, instead of starting it for ever.
TEST(ProgramWatch, APageThatNeverStartsEndsTheWatchWithWhy) {
  Desktop desktop;
  auto watch = desktop.launch();
  std::optional<int> status;
  ASSERT_TRUE(wait_until(
      [&] {
        pid_t program = watched_program(watch->pid());
        if (pid_t web = program ? web_process_of(program) : 0) kill(web, SIGKILL);
        return (status = watch->wait_exit(0ms)).has_value();
      },
      180s, 1ms))
      << watch->err();
  EXPECT_EQ(*status, 1) << watch->err();
  const auto err = watch->err();
  const auto lines = lines_of(err);
  const std::string why = "Brrap ends: its page could not be started: the program ended by SIG";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(why); }),
            1)
      << err;
  EXPECT_EQ(occurrences(err, "; starting it again"), 3u) << err;
  EXPECT_EQ(occurrences(watch->out(), nag), 0u);
}

// A field of /proc/PID/status or smaps_rollup, as its number.
long proc_field(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// What the watch costs the running program: it sleeps, and is not once
// woken while the program runs and nags.
TEST(ProgramWatch, SleepsWhileTheProgramRuns) {
  WatchedProgram watched;
  ASSERT_TRUE(watched.up(1, 1));
  const pid_t watch = watched.watch->pid();
  auto switches = [&] {
    return proc_field(watch, "status", "voluntary_ctxt_switches") +
           proc_field(watch, "status", "nonvoluntary_ctxt_switches");
  };
  const long before = switches();
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(switches(), before) << "the watch woke while the program ran";
  EXPECT_NE(read_file("/proc/" + std::to_string(watch) + "/status").find("State:\tS (sleeping)"),
            std::string::npos);
  EXPECT_EQ(proc_field(watch, "status", "Threads"), 1);
  std::cout << "the watch: " << proc_field(watch, "status", "VmRSS") << " KiB resident, "
            << proc_field(watch, "smaps_rollup", "Pss") << " KiB proportional, "
            << proc_field(watch, "smaps_rollup", "Private_Clean") +
                   proc_field(watch, "smaps_rollup", "Private_Dirty")
            << " KiB its own; the program " << proc_field(watched.program(), "smaps_rollup", "Pss")
            << " KiB proportional\n";
}

// Every ending but a crash is the program's own, and the watch ends with it,
// the same way: what the user or the desktop asked for is never undone.
TEST(ProgramWatch, PassesOnEveryEndingButACrash) {
  struct Case {
    const char* what;
    // Sends it; the watch's process and the program's.
    void (*end)(WatchedProgram&, pid_t program);
    int status;  // the watch's, 128 + a signal
  };
  const Case cases[] = {
      {"SIGTERM to the watch", [](WatchedProgram& w, pid_t) { w.watch->signal(SIGTERM); },
       128 + SIGTERM},
      {"SIGINT to the watch", [](WatchedProgram& w, pid_t) { w.watch->signal(SIGINT); }, 128 + SIGINT},
      {"SIGTERM to the program", [](WatchedProgram&, pid_t program) { kill(program, SIGTERM); },
       128 + SIGTERM},
      {"the session bus closed", [](WatchedProgram& w, pid_t) { kill(w.desktop.bus().pid(), SIGKILL); },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedProgram watched;
    ASSERT_TRUE(watched.up(1, 1));
    pid_t program = watched.program();
    ASSERT_NE(program, 0);
    c.end(watched, program);
    EXPECT_EQ(watched.watch->wait_exit(30s), c.status) << watched.watch->err();
    EXPECT_EQ(watched.watch->err().find("starting it again"), std::string::npos)
        << watched.watch->err();
    EXPECT_NE(kill(program, 0), 0) << "the program outlived its watch";
  }
}

}  // namespace
}  // namespace brrap::test
