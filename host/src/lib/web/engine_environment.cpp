#include "web/engine_environment.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/diagnostics.hpp"

namespace brrap {

namespace {

// A card that runs a few lines of script once a second gains nothing from
// the JIT, whose compiler threads kept tiering the tick up while the window
// was hidden; and the engine's own allocator returned the tick's pages to
// the system each second from a scavenger thread, where the C library's
// keeps them. About half the web process's CPU and a sixth of its memory.
//
// The collector gets the same treatment: a heap this small is marked in a
// moment by the thread that runs the script, where the default woke a
// helper thread per core and a concurrent collector each time the tick's
// garbage was swept, about two thirds of the wakeups while hidden.
//
// WebKit's memory-pressure monitor, in this process, read the kernel's and
// the control group's memory figures a byte per system call every few
// seconds; the engine's caches for one small card are not worth it.
constexpr EngineVariable kEngineVariables[] = {
    {"JSC_useJIT", "false"},
    {"Malloc", "1"},
    {"JSC_numberOfGCMarkers", "1"},
    {"JSC_useConcurrentGC", "false"},
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
};

// The one the engine reads before main: its presence says the program has
// been started with the settings.
constexpr const char* kLoadTimeVariable = "Malloc";

}  // namespace

std::span<const EngineVariable> engine_variables() { return kEngineVariables; }

void start_with_engine_environment(char** argv) {
  if (std::getenv(kLoadTimeVariable) && std::getenv(kAddedEngineVariables)) return;
  bool start_again = false;
  std::string added;
  for (const auto& variable : kEngineVariables) {
    if (std::getenv(variable.name) || setenv(variable.name, variable.value, 0) != 0) continue;
    if (!added.empty()) added += ':';
    added += variable.name;
    start_again |= std::string_view(variable.name) == kLoadTimeVariable;
  }
  if (setenv(kAddedEngineVariables, added.c_str(), 1) != 0 || !start_again) return;
  // The same program, pid and arguments; only the environment has grown.
  // Under its own file name, which the process is known by (in ps, to
  // killall), where "/proc/self/exe" would name it "exe".
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    execv(path, argv);
  }
  write_line(stderr, std::string("Could not start again with the engine's settings: ") + std::strerror(errno));
}

std::vector<std::string> engine_only_variables() {
  std::vector<std::string> names{kAddedEngineVariables};
  const char* added = std::getenv(kAddedEngineVariables);
  if (!added) return names;
  std::string_view rest(added);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    if (colon != 0) names.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return names;
}

}  // namespace brrap
