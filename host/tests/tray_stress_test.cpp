// Start after start of the real program, with every core busy: the tray
// icon must register each time. The indicator library races itself at
// start-up (it can begin watching for the tray before it holds its bus
// connection), and a busy machine is where that race is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"

namespace brrap::test {
namespace {

// The normal suite makes a few starts; `make soak` sets the variable for
// the long run.
int starts() {
  const char* value = std::getenv("BRRAP_TRAY_STARTS");
  return value && std::atoi(value) > 0 ? std::atoi(value) : 10;
}

// Spins on every core until it goes, at the lowest priority, so the
// program under test is slowed but not starved.
class Load {
 public:
  Load() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      spinners_.emplace_back([this] {
        (void)nice(19);
        volatile unsigned long sink = 0;
        while (!stop_) sink = sink + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& spinner : spinners_) spinner.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> spinners_;
};

TEST(TrayStress, EveryStartUnderLoadRegistersTheIcon) {
  Desktop desktop;
  Load load;
  std::set<std::string> earlier;
  for (int start = 1; start <= starts(); ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto program = desktop.launch();
    // Each start is a new connection to the bus, with a name of its own.
    std::optional<TrayItem> item;
    wait_until(
        [&] {
          for (const auto& registered : desktop.watcher().items())
            if (!earlier.contains(registered.bus_name)) item = registered;
          return item.has_value() || !program->running();
        },
        60s);
    ASSERT_TRUE(item) << "no tray item registered\n" << program->err();
    earlier.insert(item->bus_name);
    TrayItemClient client(desktop.bus(), *item);
    ASSERT_TRUE(client.click("Quit")) << program->err();
    ASSERT_EQ(program->wait_exit(60s), 0) << program->err();
  }
}

}  // namespace
}  // namespace brrap::test
