#include <csignal>

#include "app/app.hpp"

// The one place the process ends: with the status `run` returns, or by the
// terminating signal that stopped it, so that whoever sent the signal sees
// the program end by it.
int main() {
  auto ending = brrap::run();
  if (ending.signal != 0) {
    std::signal(ending.signal, SIG_DFL);
    std::raise(ending.signal);
  }
  return ending.status;
}
