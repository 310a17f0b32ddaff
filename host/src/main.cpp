#include <csignal>

#include "app/app.hpp"
#include "web/engine_environment.hpp"

int main(int, char** argv) {
  // First: the engine's library reads its allocator setting as it loads.
  brrap::start_with_engine_environment(argv);
  auto ending = brrap::run();
  if (ending.signal != 0) {
    std::signal(ending.signal, SIG_DFL);
    std::raise(ending.signal);
  }
  return ending.status;
}
