// The page command dispatcher for the program's own commands.
#pragma once

#include <optional>
#include <string>

#include "app/state.hpp"
#include "web/request.hpp"

namespace brrap {

// One of the commands with the arguments it reads from the request.
struct CommandCall {
  enum class Command {
    GetIdleTime,
    PlaySound,
    StopSound,
    ShowMainWindow,
    GetIdleStatus,
    CheckSound,
    TakeDroppedFiles
  };
  Command command;
  // `play_sound`'s `name`, none when absent or null; `check_sound`'s, which
  // it must have.
  std::optional<std::string> sound_name;
  // `play_sound`'s `nag`: true when the monitoring loop plays a nag rather
  // than the user a preview; absent or null is false.
  bool nag = false;
};

// The request's arguments as the named command takes them, without running
// anything: nullopt when the name is none of ours; an error is the
// text the request is answered with.
std::optional<Result<CommandCall>> decode_command(const Request& request);

// True when it has taken (and answered) the request; false, leaving it
// unanswered, when the name is none of ours.
bool dispatch_command(Request& request, ProgramState& state);

}  // namespace brrap
