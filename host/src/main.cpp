#include <glib.h>

#include <csignal>

#include "app/app.hpp"
#include "app/engine_policy.hpp"
#include "app/program_watch.hpp"
#include "base/library_lines.hpp"
#include "idle/idle_compositor.hpp"

namespace {

// The one way out, for the program and for its watch alike: the status, or
// the signal it ended by, as the process's own.
int end_as(const brrap::Ending& ending) {
  if (ending.signal != 0) {
    std::signal(ending.signal, SIG_DFL);
    std::raise(ending.signal);
  }
  return ending.status;
}

}  // namespace

int main(int, char** argv) {
  // First: it may start the program again in place, with the engine's
  // variables, which the watch's programs then inherit.
  brrap::set_engine_environment(brrap::program_engine_settings(), argv);
  // Then the watch, which starts the program again after a crash, made
  // while the process has one thread and nothing else open.
  if (auto watched = brrap::watch_over_program()) return end_as(*watched);
  // Before any library can write: one writer for the process.
  g_log_set_writer_func(brrap::write_glib_message, nullptr, nullptr);
  brrap::route_wayland_messages();
  return end_as(brrap::run());
}
