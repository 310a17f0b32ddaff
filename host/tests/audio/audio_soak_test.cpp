// A long run with a fixed count: Play and Stop pairs through the real sound
// commands and worker on the capture device, with the driver's open files
// and resident memory read before and after.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "alsa_capture.hpp"
#include "audio_driver.hpp"
#include "sanitizers.hpp"
#include "servers.hpp"
#include "sound_files.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ThreadSanitizer runs each pair many times slower; what it looks for shows
// in a few pairs.
#ifdef BRRAP_THREAD_SANITIZER
constexpr int kPairs = 1'000;
#else
constexpr int kPairs = 10'000;
#endif
constexpr long kFdAllowance = 2;
// A leak of 100 bytes a pair would pass it.
constexpr long kRssAllowanceKiB = 1024;

long open_fds(pid_t pid) {
  long count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++count;
  return count;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST(AudioSoak, PlayStopPairsKeepFilesAndMemoryLevel) {
  AlsaCapture capture;
  TempDir files;
  fs::path wav = files.path() / "tone.wav";
  write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(440, 1.0));
  AudioDriver driver(capture.env());
  ASSERT_TRUE(wait_until([&] { return capture.opened(); }, 10s));

  int sent = 0;
  auto run_pairs = [&](int pairs) {
    for (int i = 0; i < pairs; ++i) {
      driver.send("play " + wav.string());
      driver.send("stop");
    }
    sent += pairs;
    return driver.wait_out("Told to Stop 🔇", sent, 240s);
  };
  // A first round as long as the measured one: the commands are sent
  // faster than the worker takes them, and the memory the channel's queue
  // reaches at its longest stays with the process.
  ASSERT_TRUE(run_pairs(kPairs));
  pid_t pid = driver.child().pid();
  long fds_before = open_fds(pid), rss_before = rss_kib(pid);

  ASSERT_TRUE(run_pairs(kPairs));
  long fds_after = open_fds(pid), rss_after = rss_kib(pid);
  std::cout << "open files " << fds_before << " -> " << fds_after << ", VmRSS " << rss_before << " -> "
            << rss_after << " KiB over " << kPairs << " pairs\n";
  EXPECT_LE(fds_after - fds_before, kFdAllowance);
#ifndef BRRAP_SANITIZED
  // ASan keeps freed memory in quarantine: its resident size is no measure.
  EXPECT_LE(rss_after - rss_before, kRssAllowanceKiB);
#endif
  EXPECT_EQ(count_lines(driver.out(), "Audio starting... 🔈"), sent) << "a Play did not start";
  EXPECT_EQ(driver.err(), "");

  // The worker closes the device by itself; the driver must not exit while
  // it does, or LeakSanitizer's stop at exit cuts the device's last write
  // short (and the capture's file device aborts on a short write).
  driver.send("close");
  EXPECT_TRUE(wait_until([&] { return !capture.device_open(); }, 10s));
  // Under AddressSanitizer a leak fails the driver's exit.
  EXPECT_EQ(driver.finish(), 0) << driver.err();
}

}  // namespace
}  // namespace brrap::test
