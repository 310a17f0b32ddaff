// How a run of the program ended: with the status of an exit request, or
// stopped by a terminating signal, by which the process should then end.
// The event loop ends so, and so does the watch over the program, which
// runs before any toolkit is there.
#pragma once

namespace brrap {

struct Ending {
  int status = 0;
  int signal = 0;
};

}  // namespace brrap
