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

int main() {
  // The very first: the watch, which starts the program again after a
  // crash, is made while the process has one thread and nothing else open.
  if (auto watched = brrap::watch_over_program()) return end_as(*watched);
  // First, while no other thread can read the environment.
  brrap::set_engine_environment(brrap::program_engine_settings());
  // Before any library can write: one writer for the process.
  g_log_set_writer_func(brrap::write_glib_message, nullptr, nullptr);
  brrap::route_wayland_messages();
  return end_as(brrap::run());
}
