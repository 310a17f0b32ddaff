#include <glib.h>

#include <csignal>

#include "app/app.hpp"
#include "app/engine_policy.hpp"
#include "base/library_lines.hpp"
#include "idle/idle_compositor.hpp"

int main(int, char** argv) {
  // First: it may start the program again, with the engine's variables.
  brrap::set_engine_environment(brrap::program_engine_settings(), argv);
  // Before any library can write: one writer for the process.
  g_log_set_writer_func(brrap::write_glib_message, nullptr, nullptr);
  brrap::route_wayland_messages();
  auto ending = brrap::run();
  if (ending.signal != 0) {
    std::signal(ending.signal, SIG_DFL);
    std::raise(ending.signal);
  }
  return ending.status;
}
