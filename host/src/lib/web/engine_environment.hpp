// The engine settings that only the environment carries. They are the
// engine's alone: the programs the host launches (the user's browser, for a
// link) are started without them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace brrap {

struct EngineVariable {
  const char* name;
  const char* value;
};

// Every engine variable the program runs with, and its value.
std::span<const EngineVariable> engine_variables();

// Call at the first instruction of main, while the process has one thread
// only (setenv under GTK's own threads races their getenv): adds every
// engine variable that is missing. The web process inherits them when the
// view's context first starts it.
void set_engine_environment();

// The variables a launched program must not inherit: the engine variables
// this program added (a value the user set is theirs, and kept).
std::vector<std::string> engine_only_variables();

}  // namespace brrap
