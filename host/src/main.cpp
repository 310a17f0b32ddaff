#include <csignal>

#include "app/app.hpp"
#include "app/engine_policy.hpp"

int main() {
  // First, while no other thread can read the environment.
  brrap::set_engine_environment(brrap::program_engine_settings());
  auto ending = brrap::run();
  if (ending.signal != 0) {
    std::signal(ending.signal, SIG_DFL);
    std::raise(ending.signal);
  }
  return ending.status;
}
