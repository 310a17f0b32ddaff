// What the idle query keeps over a long run, as the page's once-a-second
// loop asks over days: the process's resident size and open descriptors
// after 5,000 queries of each source, beside the same process after the
// warm-up that sets up what the libraries keep for good. The soak tests
// assert only that both stay within their allowance; `--table` prints the
// rows of `make bench`, and without it the same rows stand alone.
#include <cstdio>
#include <cstring>

#include "desktop.hpp"
#include "idle_monitor.hpp"
#include "idle_soak.hpp"

namespace {

using namespace brrap;

constexpr int kWarmUp = 1'000;
constexpr int kQueries = 5'000;

double ratio(long value, long baseline) {
  return baseline > 0 ? static_cast<double>(value) / static_cast<double>(baseline) : 0;
}

void print_rows(const char* source, const test::IdleSoak& run) {
  if (run.warm_up_failure) {
    std::printf("| idle soak, %s | resident size | failed | - | - |\n", source);
    std::fprintf(stderr, "idle soak, %s: %s\n", source, run.warm_up_failure->c_str());
    return;
  }
  if (run.failures > 0)
    std::fprintf(stderr, "idle soak, %s: %d of %d queries failed\n", source, run.failures, kQueries);
  long grown = run.kib_after - run.kib_before;
  long warm_up_grown = run.kib_before - run.kib_at_start;
  std::printf(
      "| idle soak, %s | resident growth over %d queries | %ld KiB | the %d before: %ld KiB | %.3f |\n",
      source, kQueries, grown, kWarmUp, warm_up_grown, ratio(grown, warm_up_grown));
  std::printf("| idle soak, %s | open descriptors after %d queries | %ld | before them: %ld | %.3f |\n",
              source, kQueries, run.fds_after, run.fds_before, ratio(run.fds_after, run.fds_before));
}

}  // namespace

int main(int argc, char** argv) {
  bool table = argc > 1 && std::strcmp(argv[1], "--table") == 0;
  if (!table)
    std::printf("| benchmark | measure | value | baseline | ratio |\n|---|---|---|---|---|\n");
  // Each on a desktop of its own, as the soak tests run them.
  {
    test::Desktop desktop({.bus = false, .tray = false});
    desktop.enter();
    print_rows("X11 source", test::soak_idle_queries(kWarmUp, kQueries));
  }
  {
    test::Desktop desktop({.x_server = false, .tray = false});
    test::IdleMonitorService monitor(desktop.bus(), {"--reply=5000", "org.gnome.Mutter.IdleMonitor"});
    desktop.enter();
    print_rows("bus source", test::soak_idle_queries(kWarmUp, kQueries));
  }
  return 0;
}
