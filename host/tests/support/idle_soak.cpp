/*
 * Runs the idle query over and over in this process, turning the main loop after each, and takes
 * descriptor and memory counts from /proc around the measured part. A failed warm-up query ends
 * the run with the later figures still 0.
 */
#include "idle_soak.hpp"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "servers.hpp"

namespace brrap::test {

using namespace std::chrono_literals;

IdleQueryResult query_as_the_gui_thread() {
  // The first loop blocks until the source has stopped asking, the second drains what is already
  // queued; the answer dates from before both.
  auto idle = query_idle_time();
  while (idle_source().asking()) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return idle;
}

long open_fds() {
  long count = 0;
  // The iterator's own descriptor is counted too, in every call alike, so differences between
  // counts hold.
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  // "VmRSS:   5120 kB" gives 5120: strtol skips the blanks and stops at the unit.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

IdleSoak soak_idle_queries(int warm_up, int queries) {
  IdleSoak soak;
  soak.kib_at_start = resident_kib();
  for (int i = 0; i < warm_up; ++i)
    if (auto idle = query_as_the_gui_thread(); !idle.ok()) {
      soak.warm_up_failure = "warm-up query " + std::to_string(i) + ": " + idle.error().text;
      return soak;
    }
  soak.fds_before = open_fds();
  soak.kib_before = resident_kib();
  for (int i = 0; i < queries; ++i)
    if (!query_as_the_gui_thread().ok()) ++soak.failures;
  soak.kib_after = resident_kib();
  // GDBus's worker thread may still be closing the last connection's socket.
  wait_until([&] { return open_fds() <= soak.fds_before; }, 5s);
  soak.fds_after = open_fds();
  return soak;
}

}  // namespace brrap::test
