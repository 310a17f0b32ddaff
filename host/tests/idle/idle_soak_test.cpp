// Long runs of the idle query, as the page's once-a-second loop makes over
// days: whatever one query opens or allocates, it gives back.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "desktop.hpp"
#include "idle/idle.hpp"
#include "idle_monitor.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
#define BRRAP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRRAP_ADDRESS_SANITIZER 1
#endif
#endif

// Under AddressSanitizer each query is several times slower, and its
// allocator's resident size steps by up to 3 MB on a busy machine whatever
// the run's length (1.0 MB after 4,000 queries alone, 2.9 MB under load, 1.3
// MB after 10,000), so the run is longer and the allowance wider: a leak of 1
// KiB a query still ends 2.5 times over it, and one descriptor a query
// thousands over.
#ifdef BRRAP_ADDRESS_SANITIZER
const int queries = test::long_soak() ? 25'000 : 10'000;
constexpr long resident_allowance_kib = 4096;
// Freed memory would wait in quarantine and count as resident.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#else
const int queries = test::long_soak() ? 100'000 : 5'000;
constexpr long resident_allowance_kib = 2048;
#endif
// The first queries set up what the libraries keep for the life of the
// process (GDBus's worker thread, type registrations).
constexpr int warm_up = 1'000;

long open_fds() {
  long count = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The program asks from the GUI thread, whose main loop runs between two
// ticks of the page: the bus query finishes there, and GDBus hands a closed
// connection's last reference to that loop, so a caller that never lets it
// run keeps every connection.
IdleQueryResult query_as_the_gui_thread() {
  auto idle = query_idle_time();
  while (idle_source().asking()) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return idle;
}

void soak() {
  for (int i = 0; i < warm_up; ++i) {
    auto idle = query_as_the_gui_thread();
    ASSERT_TRUE(idle.ok()) << "warm-up query " << i << ": " << idle.error().text;
  }
  const long fds_before = open_fds(), kib_before = resident_kib();
  int failures = 0;
  for (int i = 0; i < queries; ++i)
    if (!query_as_the_gui_thread().ok()) ++failures;
  const long kib_after = resident_kib();
  // GDBus's worker thread may still be closing the last connection's socket.
  EXPECT_TRUE(test::wait_until([&] { return open_fds() <= fds_before; }, 5s))
      << open_fds() << " open fds, " << fds_before << " before";
  std::cout << queries << " queries: " << fds_before << " -> " << open_fds() << " open fds, VmRSS "
            << kib_before << " -> " << kib_after << " KiB\n";
  EXPECT_EQ(failures, 0);
  EXPECT_LE(kib_after, kib_before + resident_allowance_kib);
}

TEST(IdleSoak, X11) {
  test::Desktop desktop({.bus = false, .tray = false});
  desktop.enter();
  soak();
}

TEST(IdleSoak, Bus) {
  test::Desktop desktop({.x_server = false, .tray = false});
  test::IdleMonitorService monitor(desktop.bus(), {"--reply=5000", "org.gnome.Mutter.IdleMonitor"});
  desktop.enter();
  soak();
}

}  // namespace
}  // namespace brrap
