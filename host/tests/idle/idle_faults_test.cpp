// The idle sources failing under a running program and coming back: each
// query starts from scratch, so a source that returns is used again at once;
// and none of them, hung or slow, holds the command that asks it.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "idle/idle.hpp"
#include "idle/idle_bus.hpp"
#include "idle_monitor.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

using test::IdleMonitorService;
using test::SessionBus;
using test::TempDir;
using test::Xvfb;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the page sees: the command's answer, anything it wrote, and how long
// it kept the GUI thread.
struct Answer {
  std::uint64_t seconds;
  std::string output;
  Clock::duration took;
};

// What the command answers a tick after the last, once what the previous
// one started has had the loop's time to finish.
Answer command() {
  (void)test::settled_idle_time();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto start = Clock::now();
  // As the command answers: the whole seconds, 0 when no source answers.
  auto idle = query_idle_time();
  std::uint64_t seconds = idle ? idle->seconds : 0;
  auto took = Clock::now() - start;
  auto output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  return {seconds, output, took};
}

// With the query's own result beside it, to tell a real 0 from a failure.
struct Asked : Answer {
  bool answered;
};

Asked ask() {
  bool answered = test::settled_idle_time().ok();
  return {command(), answered};
}

// A source that is gone answers 0, says nothing and does not keep the GUI
// thread waiting; the bound is there to catch a hang, not to time it.
void expect_zero(const Answer& answer, const std::string& label) {
  EXPECT_EQ(answer.seconds, 0u) << label;
  EXPECT_EQ(answer.output, "") << label;
  EXPECT_LT(answer.took, 10s) << label;
}

void expect_gone(const Asked& asked, const std::string& label) {
  EXPECT_FALSE(asked.answered) << label;
  expect_zero(asked, label);
}

const char* signal_name(int signo) { return signo == SIGKILL ? "SIGKILL" : "SIGTERM"; }

// Ended politely the server takes its socket with it; killed, it leaves the
// socket and lock files behind for the next one to clear.
constexpr int ways_to_end[] = {SIGTERM, SIGKILL};

TEST(IdleFaults, TheXServerGoesAwayAndComesBack) {
  setenv("XDG_SESSION_TYPE", "x11", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  const int number = test::unused_display_number(6000);
  setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);

  // A fresh server counts from its start, so an answer of 1 or more is that
  // server's count, not a leftover.
  auto answers_its_count = [] {
    return test::wait_until(
        [] {
          auto asked = ask();
          return asked.answered && asked.seconds >= 1 && asked.output.empty();
        },
        10s);
  };

  std::optional<Xvfb> server(std::in_place, number);
  for (int signo : ways_to_end) {
    ASSERT_TRUE(answers_its_count()) << "before " << signal_name(signo);
    kill(server->pid(), signo);
    server.reset();
    expect_gone(ask(), std::string("after ") + signal_name(signo));
    server.emplace(number);
    EXPECT_TRUE(answers_its_count()) << "a new server after " << signal_name(signo);
  }
}

TEST(IdleFaults, TheBusDaemonGoesAwayAndComesBack) {
  TempDir dir;
  const auto socket = dir.path() / "bus";
  const std::string name = "org.gnome.Mutter.IdleMonitor";
  std::optional<SessionBus> bus(std::in_place, socket);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  // The bus alone: no compositor to answer while it is gone.
  unsetenv("WAYLAND_DISPLAY");

  // Each daemon's monitor answers its own count, so an answer shows which
  // daemon gave it.
  std::uint64_t seconds = 10;
  std::optional<IdleMonitorService> monitor(
      std::in_place, *bus, std::vector<std::string>{"--reply=" + std::to_string(seconds * 1000), name});
  for (int signo : ways_to_end) {
    auto asked = ask();
    EXPECT_TRUE(asked.answered) << "before " << signal_name(signo);
    EXPECT_EQ(asked.seconds, seconds) << "before " << signal_name(signo);

    kill(bus->pid(), signo);
    monitor.reset();
    bus.reset();
    expect_gone(ask(), std::string("after ") + signal_name(signo));

    bus.emplace(socket);
    ASSERT_EQ(bus->address(), std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    seconds += 10;
    monitor.emplace(*bus, std::vector<std::string>{"--reply=" + std::to_string(seconds * 1000), name});
  }
  auto asked = ask();
  EXPECT_TRUE(asked.answered);
  EXPECT_EQ(asked.seconds, seconds);
}

class IdleMonitorFaults : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }

  void expect_answers(std::uint64_t seconds, const std::string& label) {
    auto asked = ask();
    EXPECT_TRUE(asked.answered) << label;
    EXPECT_EQ(asked.seconds, seconds) << label;
    EXPECT_EQ(asked.output, "") << label;
  }

  SessionBus bus;
  const std::string name = "org.gnome.Mutter.IdleMonitor";
};

TEST_F(IdleMonitorFaults, TheMonitorGoesAwayAndComesBack) {
  std::optional<IdleMonitorService> monitor(std::in_place, bus,
                                            std::vector<std::string>{"--reply=4000", name});
  expect_answers(4, "at first");

  monitor->release_names();
  expect_gone(ask(), "with its name given back");
  monitor->own_names();
  expect_answers(4, "with its name taken again");

  monitor.reset();
  expect_gone(ask(), "once it has ended");
  monitor.emplace(bus, std::vector<std::string>{"--reply=6000", name});
  expect_answers(6, "a new one");
}

// The page's tick comes once a second and is answered at once from what the
// latest finished query met; a monitor that is slow or hung costs the bus
// query its own bound, never the command a wait, and is told once.
TEST_F(IdleMonitorFaults, ASlowOrHungMonitorNeverHoldsTheCommand) {
  const std::string timed_out = "the idle monitor " + name + " did not answer within " +
                                std::to_string(kBusAnswerWithin.count()) + " ms";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    enum { runs, stopped, ends } fate;
    std::optional<std::string> reason;  // none: it answers
  };
  const Case cases[] = {
      {"a monitor that answers in 300 ms", {"--reply=5000", "--delay-ms=300", name}, Case::runs, {}},
      {"a monitor that answers in 3 s",
       {"--reply=5000", "--delay-ms=3000", name},
       Case::runs,
       timed_out},
      {"a monitor that never answers", {"--reply=5000", name}, Case::stopped, timed_out},
      {"a monitor that ends while the call waits",
       {"--reply=5000", "--delay-ms=600000", name},
       Case::ends,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<IdleMonitorService> monitor(std::in_place, bus, c.arguments);
    if (c.fate == Case::stopped) monitor->signal(SIGSTOP);
    IdleAvailability availability;
    testing::internal::CaptureStderr();
    Clock::duration longest{};
    const auto from = Clock::now();
    // Ten ticks a second apart, the loop running in between as the GUI
    // thread's does.
    for (int tick = 0; tick < 10; ++tick) {
      auto start = Clock::now();
      availability.record(query_idle_time());
      longest = std::max(longest, Clock::now() - start);
      // While the first call waits for it.
      if (tick == 0 && c.fate == Case::ends) monitor.reset();
      test::wait_until(
          [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return Clock::now() - from >= (tick + 1) * 1s;
          },
          2s, 5ms);
    }
    auto err = testing::internal::GetCapturedStderr();
    if (c.fate == Case::stopped) monitor->signal(SIGCONT);
    EXPECT_LT(longest, 1s) << "a command waited";
    if (!monitor) {
      // Told by the bus daemon, in its words, or by the bound.
      EXPECT_TRUE(availability.unavailable_reason().has_value());
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      continue;
    }
    // The bound names the step it ran out in: on a slow machine (a
    // sanitizer's build beside a busy suite) that can be the bus daemon's
    // own answer of who owns the name, before the monitor was asked.
    const std::string bus_timed_out =
        "the session bus did not answer within " + std::to_string(kBusAnswerWithin.count()) + " ms";
    auto expected = c.reason;
    if (expected == timed_out && availability.unavailable_reason() == bus_timed_out) expected = bus_timed_out;
    EXPECT_EQ(availability.unavailable_reason(), expected);
    // Told once, with the reason of the first failure, which may be the
    // other step's.
    const auto told = [](const std::optional<std::string>& reason) {
      return reason ? "Idle time unavailable: " + *reason + "\n" : std::string();
    };
    EXPECT_TRUE(err == told(expected) || (c.reason == timed_out && err == told(bus_timed_out)))
        << err << "told once";
    // Nothing of the late calls lingers: once it answers in time, the next
    // query has its count.
    if (c.reason) {
      monitor.reset();
      monitor.emplace(bus, std::vector<std::string>{"--reply=6000", name});
      expect_answers(6, "once one answers again");
    }
  }
}

}  // namespace
}  // namespace brrap
