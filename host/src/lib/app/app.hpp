// The program's spine: `run` configures the framework, builds the
// application description and hands the GUI thread to the event loop.
#pragma once

namespace brrap {

// Returns only if the event loop hands control back, which it does not do
// in normal operation: the process ends with the code of the exit request.
void run();

}  // namespace brrap
