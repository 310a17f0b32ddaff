// The program's spine: `run` configures the framework, builds the
// application description and hands the GUI thread to the event loop.
#pragma once

#include "audio/audio_command.hpp"
#include "web/framework.hpp"

namespace brrap {

// The program's registrations: the audio state over `audio`, the host
// facilities, and the window-event, command and link handlers. `run` adds
// the setup action.
Builder program_builder(Sender<AudioCommand> audio);

// Returns only if the event loop hands control back, which it does not do
// in normal operation: the process ends with the code of the exit request.
void run();

}  // namespace brrap
