// The page command dispatcher for the program's own four commands.
#pragma once

#include "framework.hpp"

namespace brrap {

// True when it has taken (and answered) the request; false, leaving it
// unanswered, when the name is none of the four.
bool dispatch_command(Request& request, App& app);

}  // namespace brrap
