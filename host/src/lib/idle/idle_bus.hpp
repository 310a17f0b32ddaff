// The session bus's idle monitor: whichever service owns a name containing
// "IdleMonitor" answers GetIdletime in milliseconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "idle/idle.hpp"

namespace brrap {

// The session bus's address by the standard discovery rules, looked up
// afresh; nullopt when there is none.
std::optional<std::string> session_bus_address();

// A new, private connection for this one query, closed before it returns.
// `monitor_found`, when given, tells whether the query got as far as an
// idle monitor to call: a bus that cannot be reached or lists none leaves
// the compositor to answer, a monitor that fails does not.
IdleQueryResult query_bus_idle_time(const std::optional<std::string>& address,
                                    bool* monitor_found = nullptr);

// "/" + the name with every "." turned into "/" + "/Core".
std::string idle_monitor_path(std::string_view name);

}  // namespace brrap
