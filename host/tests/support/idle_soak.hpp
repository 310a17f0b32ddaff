// A long run of the program's idle query, as the page's once-a-second loop
// makes it over days, and what the process holds before and after: the soak
// tests assert on it, the benchmark prints it.
#pragma once

#include <optional>
#include <string>

#include "idle/idle.hpp"

namespace brrap::test {

// One query as the program's GUI thread makes it: its main loop runs between
// two ticks of the page, where the bus query finishes and GDBus hands a
// closed connection's last reference, so a caller that never lets it run
// keeps every connection.
IdleQueryResult query_as_the_gui_thread();

// This process's open descriptors and resident size (VmRSS).
long open_fds();
long resident_kib();

struct IdleSoak {
  // Before the warm-up, after it, and after the queries.
  long kib_at_start = 0, kib_before = 0, kib_after = 0;
  long fds_before = 0, fds_after = 0;
  // Of the measured queries.
  int failures = 0;
  // Which warm-up query failed first, and why: the run ends there.
  std::optional<std::string> warm_up_failure;
};

// `warm_up` queries set up what the libraries keep for the life of the
// process (GDBus's worker thread, type registrations); then `queries` more
// are measured.
IdleSoak soak_idle_queries(int warm_up, int queries);

}  // namespace brrap::test
