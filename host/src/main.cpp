#include "app/app.hpp"
#include "web/engine_environment.hpp"

int main(int, char** argv) {
  // First: the engine's library reads its allocator setting as it loads.
  brrap::start_with_engine_environment(argv);
  brrap::run();
  return 0;
}
