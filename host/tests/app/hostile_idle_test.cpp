// The running program's page asking the idle time of a Wayland session whose
// idle source misbehaves: a compositor that never answers, answers garbage,
// answers slowly and hangs up, or floods events; an idle monitor on the bus
// that never answers. Whatever it does, the page's commands are answered at
// once, the program is told once why there is no idle time, and a failing
// compositor is not asked again at every tick.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "compositor.hpp"
#include "idle_monitor.hpp"
#include "program_session.hpp"

namespace brrap::test {
namespace {

using nlohmann::json;

// The page's own view of its commands: each get_idle_time's round trip, in
// milliseconds, sent `gap_ms` apart beside the page's own monitoring tick.
std::vector<double> round_trips(ProgramSession& session, int commands, int gap_ms) {
  auto times = session.page().execute_async(
      "const [n, gap, done] = arguments;"
      "(async () => {"
      "  const times = [];"
      "  for (let i = 0; i < n; i++) {"
      "    const t = performance.now();"
      "    await window.webkit.messageHandlers.brrap.postMessage({cmd: 'get_idle_time', args: {}});"
      "    times.push(performance.now() - t);"
      "    await new Promise(r => setTimeout(r, gap));"
      "  }"
      "  done(times);"
      "})().catch(e => done(String(e)));",
      {commands, gap_ms});
  if (!times.is_array()) throw std::runtime_error("the page's commands failed: " + times.dump());
  return times.get<std::vector<double>>();
}

// User and system time the process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 (utime, stime); the state is field 3.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Hostile {
  const char* what;
  // The compositor's mode; none: a monitor on the bus that never answers.
  std::optional<std::string> compositor_mode;
  // What the line that tells of it says, after "Idle time unavailable: ".
  std::string reason;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.what; }

std::string hostile_name(const testing::TestParamInfo<Hostile>& info) {
  const char* names[] = {"Silent", "Garbage", "SlowThenHangsUp", "Flood", "FloodForNoObject", "HungMonitor"};
  return names[info.index];
}

class HostileIdleSource : public testing::TestWithParam<Hostile> {};

TEST_P(HostileIdleSource, ThePagesCommandsAreAnsweredAtOnceAndTheFailureToldOnce) {
  const auto& hostile = GetParam();
  std::optional<HostileCompositor> compositor;
  EnvChanges env{{"XDG_SESSION_TYPE", "wayland"}};
  if (hostile.compositor_mode) {
    compositor.emplace(*hostile.compositor_mode);
    env["WAYLAND_DISPLAY"] = compositor->display();
  }
  ProgramSession session({.env = env});
  const std::string monitor_name = "org.example.Mutter.IdleMonitor";
  std::optional<IdleMonitorService> monitor;
  if (!hostile.compositor_mode) {
    monitor.emplace(session.desktop().bus(), std::vector<std::string>{"--reply=5000", monitor_name});
    monitor->signal(SIGSTOP);
  }

  // The program, not its watch.
  const pid_t program = watched_program(session.program().pid());
  ASSERT_NE(program, 0);
  const double cpu_before = cpu_seconds(program);
  const auto from = Clock::now();
  // Twelve seconds of commands, five a second; a hung monitor's are each
  // held to its bound, and fewer fill the time.
  auto times = monitor ? round_trips(session, 8, 200) : round_trips(session, 60, 200);
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  const double cpu = cpu_seconds(program) - cpu_before;
  if (monitor) monitor->signal(SIGCONT);

  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2], longest = times.back();
  std::cout << hostile.what << ": round trips median " << median << " ms, longest " << longest
            << " ms; " << cpu << " s of CPU in " << wall << " s\n";
  if (compositor) {
    // A command that waits for the compositor takes its bound, 2 s;
    // answered at once it takes milliseconds, and these leave a busy
    // machine a lot of room.
    EXPECT_LT(median, 250) << "most commands waited";
    EXPECT_LT(longest, 1500) << "a command waited";
  } else {
    // The bus's answer is waited for, and a hung monitor's is given up
    // after 1 s: at most the query out when the command came and its own,
    // where GDBus alone would wait 25 s.
    EXPECT_LT(longest, 2000 + 1500) << "a command waited past the bound";
  }
  // A flood read as it comes keeps the GUI thread busy the whole time.
  EXPECT_LT(cpu, 0.25 * wall);

  auto err = session.program().err();
  const std::string told = "Idle time unavailable: No IdleMonitor service found; ";
  if (compositor) {
    auto at = err.find(told);
    ASSERT_NE(at, std::string::npos) << err;
    auto line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(hostile.reason), std::string::npos) << line;
    // Told again only after the source answered between two failures: a
    // compositor that floods only once its handshake is done may be read
    // fine by a tick on a busy machine before its flood is counted.
    auto tells = 0;
    for (auto next = at; next != std::string::npos; next = err.find(told, next + 1)) ++tells;
    auto out_lines = lines_of(session.program().out());
    const auto recovered = std::count(out_lines.begin(), out_lines.end(), "Idle time available again");
    EXPECT_LE(tells, 1 + recovered) << "told twice without an answer between: " << err;
    // Tried again after waits that grow: 1 s, 2 s, 4 s, ... after the first
    // retry, where a try at every tick would be twelve or more.
    EXPECT_LE(compositor->connections(), 7u);
    EXPECT_GE(compositor->connections(), 2u) << "not tried again";
  } else {
    const std::string line =
        "Idle time unavailable: the idle monitor " + monitor_name + " did not answer within 1000 ms";
    auto lines = lines_of(err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << err;
  }
  if (monitor) {
    // Let go, it answers again.
    EXPECT_TRUE(wait_until([&] { return session.invoke("get_idle_time") == json({{"ok", 5}}); }, 10s));
  } else {
    EXPECT_EQ(session.invoke("get_idle_time"), json({{"ok", 0}}));
  }
  EXPECT_TRUE(session.program().running());
}

INSTANTIATE_TEST_SUITE_P(Sources, HostileIdleSource,
                         testing::Values(Hostile{"a compositor that never answers", "--silent",
                                                 "did not answer within 2000 ms"},
                                         Hostile{"a compositor that answers garbage", "--garbage",
                                                 "the compositor at "},
                                         Hostile{"a compositor that answers slowly and hangs up",
                                                 "--slow=1900", "did not answer within 2000 ms"},
                                         Hostile{"a compositor that floods events", "--flood",
                                                 "sent more than 1000 events within a second"},
                                         // Dropped inside libwayland, before any listener.
                                         Hostile{"a compositor that floods events for no object",
                                                 "--flood-strangers",
                                                 "sent more than 1000 events within a second"},
                                         Hostile{"a monitor that never answers", std::nullopt, ""}),
                         hostile_name);

// The page's question is answered with what the monitor says after it was
// asked, not with what the query before found: the user back a moment ago
// stops the nag at this tick. Asked at several moments of the page's own
// tick, whose queries run beside these.
TEST(IdleAnswer, IsWhatTheMonitorSaidAfterThePageAsked) {
  ProgramSession session({.env = {{"XDG_SESSION_TYPE", "wayland"}}});
  const std::string name = "org.example.Mutter.IdleMonitor";
  IdleMonitorService monitor(session.desktop().bus(), {"--reply=0", name});
  const auto& bus = session.desktop().bus().address();
  struct Step {
    std::uint64_t milliseconds;
    std::chrono::milliseconds then_asked_after;
  };
  // Back and idle in turn, so that the answer before differs each time.
  const Step steps[] = {{9'000, 0ms},   {0, 0ms},     {12'500, 130ms}, {0, 370ms},
                        {4'000, 610ms}, {0, 850ms}, {30'000, 990ms}, {0, 0ms}};
  for (const auto& step : steps) {
    set_idletime(bus, name, step.milliseconds);
    std::this_thread::sleep_for(step.then_asked_after);
    EXPECT_EQ(session.invoke("get_idle_time"), json({{"ok", step.milliseconds / 1000}}))
        << "set to " << step.milliseconds << " ms, asked " << step.then_asked_after.count() << " ms later";
  }
  EXPECT_EQ(session.program().err().find("Idle time unavailable"), std::string::npos) << session.program().err();
}

}  // namespace
}  // namespace brrap::test
