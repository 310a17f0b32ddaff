#include "app/engine_policy.hpp"

#include <string>

#include "app/shared_words.hpp"

namespace brrap {

EngineSettings program_engine_settings() {
  // What each setting saves is measured, not written down here: `make bench`
  // prints the program's CPU, wakeups and memory with the window shown and
  // hidden beside a bare engine window's, and `resource_bench --program-env
  // NAME=VALUE` runs the program with one variable set back (a variable
  // already in the environment wins over the program's).
  return EngineSettings{
      .environment =
          {
              // A card that runs a few lines of script once a second gains
              // nothing from the JIT, whose compiler threads wake to tier the
              // tick up even while the window is hidden.
              {"JSC_useJIT", "false"},
              // A heap this small is marked in a moment by the thread that
              // runs the script; the default wakes a helper thread per core
              // and a concurrent collector each time the tick's garbage is
              // swept, most of the wakeups of a hidden window.
              {"JSC_numberOfGCMarkers", "1"},
              {"JSC_useConcurrentGC", "false"},
              // The engine's memory-pressure monitor reads the whole of the
              // web process's smaps every few seconds on its main thread,
              // and the engine's own allocator, which it needs, keeps its
              // scavenger threads waking, in the web process and in ours:
              // they cost more than the program's own job. The memory limit
              // below is the host's, read from the process's resident size,
              // and needs neither.
              {"Malloc", "1"},
              {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
          },
      .environment_marker = "BRRAP_ENGINE_VARIABLES_ADDED",
      // A page that allocates without end is ended at this much and loaded
      // again. The limit stands far above what the ticking page holds (the
      // web process's PSS in `make bench`) and above the peak of the largest
      // message the bridge refuses for its size (a 400 MB string, which the
      // engine copies on its way out), so nothing but a runaway comes near.
      .web_process_memory_limit_mib = 2048,
      // The monitoring loop must keep its one-second ticks while the window
      // is hidden; the engine would otherwise stretch them to two seconds.
      .features = {{"HiddenPageDOMTimerThrottling", false}},
      // A small card needs no GPU compositing; the engine's default keeps a
      // GL context and its buffers in the web process for the life of the
      // page.
      .hardware_acceleration = false,
      // The page is a handful of embedded files, served from memory already.
      .document_viewer_cache = true,
      .bridge_handler = std::string(shared_words::kBridgeHandler),
      .event_prefix = std::string(shared_words::kEventPrefix),
      .reloaded_marker = std::string(shared_words::kReloadedMarker),
      .display_lost_line = "Brrap ends: the connection to the display was lost",
  };
}

}  // namespace brrap
