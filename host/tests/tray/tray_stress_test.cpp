// Start after start of the real program, with every core busy: the tray
// icon must register each time. The indicator library races itself at
// start-up (it can begin watching for the tray before it holds its bus
// connection), and a busy machine is where that race is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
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
  return value && std::atoi(value) > 0 ? std::atoi(value) : 12;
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

struct LaneReport {
  int lost_races = 0;
  std::string failure;
};

// One desktop, start after start in it; the first failure ends the lane.
LaneReport run_lane(int lane_starts) {
  LaneReport report;
  Desktop desktop;
  std::set<std::string> earlier;
  for (int start = 1; start <= lane_starts; ++start) {
    auto program = desktop.launch();
    auto fail = [&](const std::string& what) {
      report.failure = "start " + std::to_string(start) + ": " + what + "\n" + program->err();
      return report;
    };
    // Each start is a new connection to the bus, with a name of its own.
    std::optional<TrayItem> item;
    wait_until(
        [&] {
          for (const auto& registered : desktop.watcher().items())
            if (!earlier.contains(registered.bus_name)) item = registered;
          return item.has_value() || !program->running();
        },
        60s);
    if (!item) return fail("no tray item registered");
    earlier.insert(item->bus_name);
    // The library's sign of the lost race: it asked for the tray without a
    // bus connection.
    if (program->err().find("g_dbus_proxy_new: assertion") != std::string::npos) ++report.lost_races;
    if (!TrayItemClient(desktop.bus(), *item).click("Quit")) return fail("Quit failed");
    if (program->wait_exit(60s) != 0) return fail("no exit with status 0");
  }
  return report;
}

TEST(TrayStress, EveryStartUnderLoadRegistersTheIcon) {
  // Four desktops side by side, each starting the program again and again:
  // the race is lost about once in a hundred starts on a busy machine.
  constexpr int lanes = 4;
  Load load;
  std::vector<LaneReport> reports(lanes);
  {
    std::vector<std::jthread> threads;
    for (int lane = 0; lane < lanes; ++lane)
      threads.emplace_back([&, lane] {
        try {
          reports[lane] = run_lane((starts() + lanes - 1) / lanes);
        } catch (const std::exception& e) {
          reports[lane].failure = e.what();
        }
      });
  }
  int lost_races = 0;
  for (int lane = 0; lane < lanes; ++lane) {
    EXPECT_EQ(reports[lane].failure, "") << "lane " << lane;
    lost_races += reports[lane].lost_races;
  }
  std::cout << starts() << " starts, " << lost_races
            << " of them lost the indicator library's race and were mended\n";
}

}  // namespace
}  // namespace brrap::test
