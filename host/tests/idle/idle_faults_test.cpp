// The idle sources failing under a running program and coming back: each
// query starts from scratch, so a source that returns is used again at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "idle/idle.hpp"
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

Answer command() {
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
  bool answered = query_idle_time().ok();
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

TEST_F(IdleMonitorFaults, ASlowAnswerIsWaitedFor) {
  IdleMonitorService monitor(bus, {"--reply=5000", "--delay-ms=2000", name});
  auto asked = ask();
  EXPECT_TRUE(asked.answered);
  EXPECT_EQ(asked.seconds, 5u);
  EXPECT_GE(asked.took, 2s);
}

TEST_F(IdleMonitorFaults, AMonitorThatEndsWhileTheCallWaitsAnswersAtOnce) {
  std::optional<IdleMonitorService> monitor(
      std::in_place, bus, std::vector<std::string>{"--reply=5000", "--delay-ms=600000", name});
  std::thread ender([&] {
    std::this_thread::sleep_for(500ms);
    monitor->stop();
  });
  auto answer = command();
  ender.join();
  // The daemon answers for a callee that disconnects, well before the
  // client's own time-out.
  expect_zero(answer, "the call in flight");
}

// GDBus waits 25 s for a reply when the caller gives no time-out of its
// own, and the query gives none.
constexpr auto bus_client_timeout = 25s;

TEST_F(IdleMonitorFaults, AMonitorThatNeverAnswersCostsTheClientsTimeOut) {
  IdleMonitorService monitor(bus, {"--reply=5000", name});
  monitor.signal(SIGSTOP);
  auto answer = command();
  monitor.signal(SIGCONT);
  EXPECT_EQ(answer.seconds, 0u);
  EXPECT_EQ(answer.output, "");
  EXPECT_GE(answer.took, bus_client_timeout - 1s);
  EXPECT_LT(answer.took, bus_client_timeout + 20s);
  // Nothing of the late call lingers: the next query is answered.
  expect_answers(5, "once it goes on");
}

}  // namespace
}  // namespace brrap
