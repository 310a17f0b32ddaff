// The program's spine: `run` makes the program's state and handlers, builds
// the application description and hands the GUI thread to the event loop.
#pragma once

#include <memory>

#include "app/brrap_description.hpp"
#include "app/state.hpp"
#include "web/framework.hpp"

namespace brrap {

// The program's handlers over `state`: the page's facilities and commands,
// the window-event and link handlers. `run` adds the setup action.
Handlers program_handlers(std::shared_ptr<ProgramState> state);

// How the program ends: the status of the tray's "Quit", of a start-up that
// failed or of one that found the program already running; or the
// terminating signal that stopped it. `main` ends the process so. The
// factory is the description's, which tests replace.
Ending run(const DescriptionFactory& describe = generate_description);

}  // namespace brrap
