// The cost of one idle answer from each source, queried in-process, against
// the same answer from a whole process: xprintidle for the X server, and
// dbus-send calling the idle monitor for the bus; and the compositor's
// source (KWin's, headless) beside the X11 source, learnt afresh and as a
// Wayland session without an idle monitor on its bus asks it. `--table` prints the
// rows of `make bench`; without it, Google Benchmark's own output and flags.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compositor.hpp"
#include "idle/idle.hpp"
#include "idle/idle_bus.hpp"
#include "idle/idle_compositor.hpp"
#include "idle/idle_x11.hpp"
#include "idle_monitor.hpp"
#include "servers.hpp"

extern char** environ;

namespace {

using namespace brrap;

constexpr const char* monitor_name = "org.gnome.Mutter.IdleMonitor";

struct Servers {
  test::Xvfb x_server;
  test::SessionBus bus;
  test::IdleMonitorService monitor{bus, {"--reply=5000", monitor_name}};
  // KDE Plasma's session bus: no idle monitor on it.
  test::SessionBus bare_bus;
  test::Compositor compositor{test::CompositorKind::kwin};
};

std::optional<Servers> servers;

// Runs a command to its end with its output thrown away; answers whether it
// succeeded.
bool run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void x11_query(benchmark::State& state) {
  const auto& display = servers->x_server.display();
  for (auto _ : state)
    if (!query_x11_idle_time(display.c_str()).ok()) state.SkipWithError("the X11 query failed");
}

void bus_query(benchmark::State& state) {
  const std::optional<std::string> address = servers->bus.address();
  for (auto _ : state)
    if (!query_bus_idle_time(address).ok()) state.SkipWithError("the bus query failed");
}

// A held connection answers from what the compositor told before, without a
// word to it, so its answer costs nothing worth timing. What the
// compositor's own state costs to learn: from the question, through the
// connection and the notification made, to the answer read from them.
void compositor_query(benchmark::State& state) {
  const auto& display = servers->compositor.display();
  for (auto _ : state) {
    CompositorIdle idle;
    (void)idle.query(display);
    while (idle.connecting()) g_main_context_iteration(nullptr, TRUE);
    if (!idle.protocol() || !idle.query(display).ok())
      state.SkipWithError("the compositor query failed");
  }
}

// The whole query of such a session: the bus first, afresh each time, then
// the compositor's connection that stays open. The answer comes at once;
// the bus query it starts is waited for in the loop, as the GUI thread
// runs it between two ticks.
void wayland_session_query(benchmark::State& state) {
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", servers->bare_bus.address().c_str(), 1);
  setenv("WAYLAND_DISPLAY", servers->compositor.display().c_str(), 1);
  (void)test::settled_idle_time();
  for (auto _ : state) {
    if (!query_idle_time().ok()) state.SkipWithError("the Wayland session's query failed");
    while (idle_source().asking()) g_main_context_iteration(nullptr, TRUE);
  }
  unsetenv("XDG_SESSION_TYPE");
  unsetenv("WAYLAND_DISPLAY");
  setenv("DBUS_SESSION_BUS_ADDRESS", servers->bus.address().c_str(), 1);
}

void xprintidle_process(benchmark::State& state) {
  for (auto _ : state)
    if (!run_process({"xprintidle"})) state.SkipWithError("xprintidle failed");
}

void dbus_send_process(benchmark::State& state) {
  const std::vector<std::string> command = {"dbus-send",
                                            "--session",
                                            "--print-reply",
                                            std::string("--dest=") + monitor_name,
                                            idle_monitor_path(monitor_name),
                                            std::string(monitor_name) + ".GetIdletime"};
  for (auto _ : state)
    if (!run_process(command)) state.SkipWithError("dbus-send failed");
}

// Collects each benchmark's real time per iteration, in nanoseconds.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        continue;
      }
      auto& slot = nanoseconds[run.run_name.function_name];
      slot = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
             benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  std::map<std::string, double> nanoseconds;
};

void print_row(const Collector& collector, const char* label, const char* measured,
               const char* baseline_label, const char* baseline) {
  auto value = collector.nanoseconds.find(measured);
  auto base = collector.nanoseconds.find(baseline);
  if (value == collector.nanoseconds.end() || base == collector.nanoseconds.end()) {
    std::printf("| %s | time per answer | failed | %s | - |\n", label, baseline_label);
    return;
  }
  std::printf("| %s | time per answer | %.1f µs | %s %.1f µs | %.3f |\n", label, value->second / 1000,
              baseline_label, base->second / 1000, value->second / base->second);
}

}  // namespace

int main(int argc, char** argv) {
  bool table = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0)
      table = true;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  servers.emplace();
  // The baselines find their servers as any client would.
  setenv("DISPLAY", servers->x_server.display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", servers->bus.address().c_str(), 1);

  for (auto [name, function] : {std::pair{"x11_query", &x11_query},
                                {"xprintidle_process", &xprintidle_process},
                                {"bus_query", &bus_query},
                                {"dbus_send_process", &dbus_send_process},
                                {"compositor_query", &compositor_query},
                                {"wayland_session_query", &wayland_session_query}})
    benchmark::RegisterBenchmark(name, function)
        ->MinTime(1.0)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);

  if (!table) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    print_row(collector, "idle query, X11 source", "x11_query", "xprintidle process",
              "xprintidle_process");
    print_row(collector, "idle query, bus source", "bus_query", "xprintidle process",
              "xprintidle_process");
    print_row(collector, "idle query, bus source", "bus_query", "dbus-send process",
              "dbus_send_process");
    print_row(collector, "idle query, compositor source (KWin), from connecting to its state read",
              "compositor_query", "X11 source", "x11_query");
    print_row(collector, "idle query, Wayland session without idle monitor", "wayland_session_query",
              "X11 source", "x11_query");
  }
  benchmark::Shutdown();
  servers.reset();
  return 0;
}
