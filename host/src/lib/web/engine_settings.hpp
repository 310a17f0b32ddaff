// The engine's settings as a record the program fills: which variables the
// engine reads from its environment, how much memory the page's process may
// take, which of the engine's behaviours the page gets, and the names the
// page and the host meet under. This layer knows how to apply each one; it
// decides none of them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace brrap {

// A variable the engine reads from its environment. Only the environment
// carries these: the programs the host launches (the user's browser, for a
// link) are started without them.
struct EngineVariable {
  std::string name;
  std::string value;
};

// Left as they are, the fields give the engine's own defaults; the names
// have none and must be set.
struct EngineSettings {
  std::vector<EngineVariable> environment;
  // Carries, across the program's start again with `environment` in place,
  // which of its variables the program added.
  std::string environment_marker;
  // The page's process is ended, with the ending's line, once its resident
  // size passes this, and its page loaded again; 0 sets no limit.
  std::size_t web_process_memory_limit_mib = 0;
  // The engine's features by their identifier, on or off; those not named
  // keep the engine's choice.
  std::map<std::string, bool> features;
  // False keeps every page off the GPU.
  bool hardware_acceleration = true;
  // True keeps no memory cache of pages and resources beyond what the page
  // in view holds.
  bool document_viewer_cache = false;
  // The page posts its commands to window.webkit.messageHandlers.<this>.
  std::string bridge_handler;
  // Put before the name of every DOM event the host sends the page.
  std::string event_prefix;
  // Put after the page's address when the view loads it again, its process
  // having ended: the page was not started by the user, and leaves the
  // window as it found it.
  std::string reloaded_marker;
  // Written when the connection to the display is lost, just before the
  // event loop ends.
  std::string display_lost_line;
};

// Call at the first instruction of main, with main's own `argv`: adds every
// engine variable of `settings` that is missing, and starts the program
// again in place (the same process, from /proc/self/exe) with them, since
// the engine's allocator reads its variables as the libraries load, before
// main. The web process inherits them when the view's context first starts
// it. Returns once they hold from the start, or when starting again fails
// (the web process still has them then).
void set_engine_environment(const EngineSettings& settings, char** argv);

// The variables a launched program must not inherit: the engine variables
// this program added (a value the user set is theirs, and kept).
std::vector<std::string> engine_only_variables();

}  // namespace brrap
