// Long runs of the idle query, as the page's once-a-second loop makes over
// days: whatever one query opens or allocates, it gives back.
#include <gtest/gtest.h>

#include "desktop.hpp"
#include "idle_monitor.hpp"
#include "idle_soak.hpp"
#include "sanitizers.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

// Under AddressSanitizer each query is several times slower, and its
// allocator's resident size steps by up to 4 MB on a busy machine whatever
// the run's length, so the run is longer and the allowance wider: a leak of
// 1 KiB a query still ends 1.6 times over it, and one descriptor a query
// thousands over.
#ifdef BRRAP_ADDRESS_SANITIZER
const int queries = test::long_soak() ? 25'000 : 10'000;
constexpr long resident_allowance_kib = 6144;
// Freed memory would wait in quarantine and count as resident.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#else
const int queries = test::long_soak() ? 100'000 : 5'000;
constexpr long resident_allowance_kib = 2048;
#endif
constexpr int warm_up = 1'000;

// What the run holds is measured by `make bench` (idle_soak_bench); here
// only whether it stays within the allowance.
void soak() {
  auto run = test::soak_idle_queries(warm_up, queries);
  ASSERT_FALSE(run.warm_up_failure) << *run.warm_up_failure;
  EXPECT_LE(run.fds_after, run.fds_before) << "open descriptors";
  EXPECT_EQ(run.failures, 0);
  EXPECT_LE(run.kib_after, run.kib_before + resident_allowance_kib) << "VmRSS in KiB";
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
