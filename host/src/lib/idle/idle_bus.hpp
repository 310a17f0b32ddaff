// The session bus's idle monitor: whichever service owns a name containing
// "IdleMonitor" answers GetIdletime in milliseconds.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "idle/idle.hpp"

namespace brrap {

// The session bus's address by the standard discovery rules, looked up
// afresh; nullopt when there is none.
std::optional<std::string> session_bus_address();

struct BusIdleAnswer {
  IdleQueryResult result;
  // Whether the query got as far as an idle monitor to call: a bus that
  // cannot be reached or lists none leaves the compositor to answer, a
  // monitor that fails does not.
  bool monitor_found = false;
};

// A bus or a monitor that answers in milliseconds when it answers at all;
// one that takes longer is taken for hung, which GDBus's own 25 s would
// otherwise hide.
inline constexpr std::chrono::milliseconds kBusAnswerWithin{1000};

// Asks on a new, private connection for this one query, without waiting:
// `done` is called once, from the thread-default main context of the
// caller, within kBusAnswerWithin (or at once when there is no address),
// and the connection is closed after it.
void ask_bus_idle_time(const std::optional<std::string>& address,
                       std::function<void(BusIdleAnswer)> done);

// The same, waited for on a main context of its own: for tools and tests
// that have no loop of their own to run; the program never waits.
IdleQueryResult query_bus_idle_time(const std::optional<std::string>& address);

// "/" + the name with every "." turned into "/" + "/Core".
std::string idle_monitor_path(std::string_view name);

}  // namespace brrap
