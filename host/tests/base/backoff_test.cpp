// The waits between failures and the next try, over failures at chosen
// times: the program's own uses are in the page process, compositor and
// crash tests.
#include <gtest/gtest.h>

#include "base/backoff.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

struct Ending {
  std::chrono::seconds at;    // since the first ending
  std::chrono::seconds wait;  // before the next load
};

TEST(Backoff, WaitsGrowWhileEndingsComeAndAQuietMinuteEndsThem) {
  const Backoff::Clock::time_point start{};
  const std::vector<std::pair<const char*, std::vector<Ending>>> series = {
      {"one ending loads again at once", {{0s, 0s}}},
      {"a page that dies at every load",
       {{0s, 0s},
        {0s, 1s},
        {1s, 2s},
        {3s, 4s},
        {7s, 8s},
        {15s, 16s},
        {31s, 32s},
        {63s, 60s},
        {123s, 60s},
        {183s, 60s}}},
      // Quiet is counted from the load, not from the ending: the page that
      // waited a minute and died on loading is still in the loop.
      {"a minute after the load is quiet", {{0s, 0s}, {1s, 1s}, {3s, 2s}, {65s, 0s}, {66s, 1s}}},
      {"a minute after the ending, but not after the load",
       {{0s, 0s}, {1s, 1s}, {3s, 2s}, {7s, 4s}, {67s, 8s}}},
      {"endings further apart than a minute each load at once",
       {{0s, 0s}, {60s, 0s}, {121s, 0s}, {200s, 0s}}},
  };
  for (const auto& [label, endings] : series) {
    SCOPED_TRACE(label);
    Backoff backoff;
    for (const auto& ending : endings)
      EXPECT_EQ(backoff.after_failure(start + ending.at), ending.wait)
          << "at " << ending.at.count() << " s";
  }
}

}  // namespace
}  // namespace brrap
