// The page command dispatcher for the program's own four commands.
#pragma once

#include <optional>
#include <string>

#include "web/framework.hpp"

namespace brrap {

// One of the four commands with the arguments it reads from the request.
struct CommandCall {
  enum class Command { GetIdleTime, PlaySound, StopSound, ShowMainWindow };
  Command command;
  // `play_sound`'s `name`; none when absent or null.
  std::optional<std::string> sound_name;
};

// The request's arguments as the named command takes them, without running
// anything: nullopt when the name is none of the four; an error is the
// text the request is answered with.
std::optional<Result<CommandCall>> decode_command(const Request& request);

// True when it has taken (and answered) the request; false, leaving it
// unanswered, when the name is none of the four.
bool dispatch_command(Request& request, App& app);

}  // namespace brrap
