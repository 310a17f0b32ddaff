#include <csignal>

#include "app/app.hpp"
#include "app/engine_policy.hpp"

int main(int, char** argv) {
  // First: it may start the program again, with the engine's variables.
  brrap::set_engine_environment(brrap::program_engine_settings(), argv);
  auto ending = brrap::run();
  if (ending.signal != 0) {
    std::signal(ending.signal, SIG_DFL);
    std::raise(ending.signal);
  }
  return ending.status;
}
