// The watch over the program: a small parent process that outlives the
// program's crash (the engine's launcher ending the whole process when a
// page process dies at its start, the out-of-memory killer at a busy
// login) and starts it again, so the user is not left without a nag.
#pragma once

#include <optional>

#include "base/ending.hpp"

namespace brrap {

// Forks. In the program (the child) it answers nullopt, and the program
// goes on from there as any start does. In the watch it waits for the
// program and answers the ending the watch is to end with, passing it on:
// the program's exit status (its "Quit", a failed start, one that found the
// program already running) or the stopping signal it ended by (the user's
// SIGTERM, SIGINT or SIGHUP, which the watch also passes to it). After any
// other signal, one the program did not ask for, it writes one line and
// starts the program again, at once the first time and then after a wait
// that grows while the endings keep coming (Backoff). It sleeps meanwhile,
// and wakes only when the program ends, a signal comes, or a line reaches
// the program's standard error from elsewhere than the program's own lines
// (the engine's processes, a library's raw writes): where the kernel
// allows, those come to the watch through a pipe, and it writes each as a
// line of its own, "Engine: " and the line in the form that keeps it one
// (text_for_line), so that none passes for one of the program's.
//
// Call it at the start of `main`, while the process has one thread and
// nothing open but its standard streams. Where it cannot fork it answers nullopt
// at once: the program runs unwatched.
std::optional<Ending> watch_over_program();

// In the program: its page has loaded and runs. The watch starts the
// program again after a crash only while some start got this far:
// after a few starts in a row that crashed before it, it ends with a
// failure status and one line that says so, with the engine's last line.
// Only the first call does anything; GUI thread only.
void tell_watch_the_page_started() noexcept;

}  // namespace brrap
