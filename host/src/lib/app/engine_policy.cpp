#include "app/engine_policy.hpp"

#include <string>

#include "app/shared_words.hpp"

namespace brrap {

EngineSettings program_engine_settings() {
  return EngineSettings{
      .environment =
          {
              // A card that runs a few lines of script once a second gains
              // nothing from the JIT, whose compiler threads kept tiering the
              // tick up while the window was hidden.
              {"JSC_useJIT", "false"},
              // A heap this small is marked in a moment by the thread that
              // runs the script, where the default woke a helper thread per
              // core and a concurrent collector each time the tick's garbage
              // was swept, about two thirds of the wakeups while hidden.
              {"JSC_numberOfGCMarkers", "1"},
              {"JSC_useConcurrentGC", "false"},
              // The engine's memory-pressure monitor read the whole of the
              // web process's smaps every few seconds on its main thread,
              // and the engine's own allocator, which it needs, kept its
              // scavenger threads waking, in the web process and in ours:
              // three times the cost of the program's own job. The memory
              // limit below is the host's, read from the process's resident
              // size, and needs neither.
              {"Malloc", "1"},
              {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
          },
      .environment_marker = "BRRAP_ENGINE_VARIABLES_ADDED",
      // A page that allocates without end is ended at this much and loaded
      // again: the page holds 28 MB after an hour of ticks, and a message
      // the bridge refuses for its size (a 400 MB string) takes the
      // process to 1.2 GB on its way out, so nothing but a runaway comes
      // near.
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
