#include "app/app.hpp"

int main() {
  brrap::run();
  return 0;
}
