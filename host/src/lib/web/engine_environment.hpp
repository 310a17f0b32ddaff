// The engine settings that only the environment carries. The engine's
// library reads its allocator setting while it is loaded, before main runs,
// so the program starts itself again with them when they are missing; and
// they are the engine's alone: the programs the host launches (the user's
// browser, for a link) are started without them.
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

// Names the variables the program added, separated by ':'; it survives the
// new start, which could not tell them from the user's own otherwise.
inline constexpr const char* kAddedEngineVariables = "BRRAP_ENGINE_VARIABLES";

// Call at the first instruction of main, with main's argv. When the
// allocator setting is missing, adds every engine variable that is missing
// and starts the program again in their presence; returns when they were
// there already. Should the program not start again, returns with them set,
// and only this process's own allocator goes without its setting.
void start_with_engine_environment(char** argv);

// The variables a launched program must not inherit: the engine variables
// this program added (a value the user set is theirs, and kept), and the
// record of which those were.
std::vector<std::string> engine_only_variables();

}  // namespace brrap
