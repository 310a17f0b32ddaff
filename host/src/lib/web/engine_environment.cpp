#include "web/engine_environment.hpp"

#include <cstdlib>

namespace brrap {

namespace {

// A card that runs a few lines of script once a second gains nothing from
// the JIT, whose compiler threads kept tiering the tick up while the window
// was hidden.
//
// The collector gets the same treatment: a heap this small is marked in a
// moment by the thread that runs the script, where the default woke a
// helper thread per core and a concurrent collector each time the tick's
// garbage was swept, about two thirds of the wakeups while hidden.
//
// The engine's own allocator and its memory-pressure monitor stay: with
// the C library's allocator ("Malloc=1") or without the monitor
// ("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1") the web process never
// measures itself against its memory limit, and a runaway page took 6 GB
// and the kernel's out-of-memory killer instead of ending at the limit.
constexpr EngineVariable kEngineVariables[] = {
    {"JSC_useJIT", "false"},
    {"JSC_numberOfGCMarkers", "1"},
    {"JSC_useConcurrentGC", "false"},
};

std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

std::span<const EngineVariable> engine_variables() { return kEngineVariables; }

void set_engine_environment() {
  for (const auto& variable : kEngineVariables)
    if (!std::getenv(variable.name) && setenv(variable.name, variable.value, 0) == 0)
      added().emplace_back(variable.name);
}

std::vector<std::string> engine_only_variables() { return added(); }

}  // namespace brrap
