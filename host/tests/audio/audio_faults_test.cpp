// Faults under the audio worker, made for real: the device stalls, fails
// and is unplugged while a sound plays; sound files are deleted, truncated
// and overwritten after they were chosen, and while they play.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <tuple>

#include "alsa_capture.hpp"
#include "audio_driver.hpp"
#include "servers.hpp"
#include "sound_files.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a cut may take to show in the capture on a busy machine.
constexpr auto kSlack = 300ms;
// How long a sound plays before a test acts on it: well into the sound,
// past the device's buffer and the decoder's first read.
constexpr auto kPlaying = 300ms;
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Loud noise: heard at once if it is ever played.
std::string junk(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

void write_over(const fs::path& path, const std::string& bytes, std::ios::openmode mode) {
  std::ofstream out(path, std::ios::binary | mode);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A tone with a little noise in it, at a known level: the noise makes an
// MP3 of it large, so that the decoder's read-ahead is short against its
// length.
constexpr float kToneLevel = 0.25f;

Sound noisy_tone() {
  Sound sound = tone(440, 4.0, 48000, 2, [](int, double) { return kToneLevel; });
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (auto& sample : sound.samples) sample += noise(generator);
  return sound;
}

class AudioFaults : public testing::Test {
 protected:
  AudioFaults() : driver_(capture_.env()) {}
  void SetUp() override {
    ASSERT_TRUE(wait_until([&] { return capture_.opened(); }, 10s));
  }

  fs::path long_sound(const std::string& name, int format = kWav) {
    fs::path path = files_.path() / name;
    write_sound(path, format, noisy_tone());
    return path;
  }
  Clock::time_point play(const fs::path& path) { return driver_.send("play " + path.string()); }
  // Plays a long sound and answers once it has been heard for a while.
  Clock::time_point play_until_heard(const fs::path& path) {
    auto sent = play(path);
    EXPECT_TRUE(capture_.heard_for(sent, kPlaying)) << "not heard: " << path;
    return Clock::now();
  }
  // Whether the sound ends within `slack` of `time`, and nothing louder
  // than the sound's own level is heard after `time`.
  testing::AssertionResult silent_after(Clock::time_point time,
                                        std::chrono::milliseconds slack = kSlack) {
    auto heard = capture_.heard_until(time + slack + 700ms);
    int peak = heard.peak(heard.frame_at(time), heard.frames());
    if (peak > 32767 * (kToneLevel + 0.1))
      return testing::AssertionFailure() << "junk heard, peak " << peak;
    if (!heard.first_sound(heard.frame_at(time + slack), heard.frames()))
      return testing::AssertionSuccess();
    auto last = heard.last_sound(heard.frame_at(time), heard.frames());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(heard.time_of(*last) - time);
    return testing::AssertionFailure() << "sound until " << ms.count() << " ms after it";
  }

  TempDir files_;
  AlsaCapture capture_;
  AudioDriver driver_;
};

TEST_F(AudioFaults, AStalledDeviceHoldsNeitherTheWorkerNorTheCut) {
  auto wav = long_sound("long.wav");
  play_until_heard(wav);
  ASSERT_TRUE(capture_.pause_reader());
  ASSERT_TRUE(wait_until([&] { return capture_.device_stalled(); }, 5s)) << "the device takes on";
  auto stopped = driver_.send("stop");
  // The worker takes the next command once the stop is done, the sound's
  // cut included, while the device still stalls.
  driver_.send("stop");
  EXPECT_TRUE(driver_.wait_out("Told to Stop 🔇", 2, 1s)) << "the worker waits for the device";
  EXPECT_TRUE(capture_.device_stalled());
  ASSERT_TRUE(capture_.resume_reader());
  // What the device took before the stop but could not pass on is heard
  // once it moves again; no more than that.
  EXPECT_TRUE(silent_after(Clock::now())) << "the stopped sound goes on after the stall";
  EXPECT_GT(Clock::now(), stopped);

  auto again = play(wav);
  EXPECT_TRUE(capture_.first_sound_after(again)) << "the device does not play after the stall";
  EXPECT_EQ(driver_.err(), "");
}

// The device's far end goes away twice under a sound: once for a moment (a
// sound server restarts), once for longer (a headset is pulled out and
// plugged back in). Each time the sound ends with one line, and the next
// Play that finds the device there again is heard.
TEST_F(AudioFaults, ALostDeviceEndsTheSoundAndIsOpenedAgainByTheNextPlay) {
  const std::string lost = "Audio output lost: Input/output error";
  auto wav = long_sound("long.wav");
  auto killed = play_until_heard(wav);
  ASSERT_TRUE(capture_.kill_reader());
  ASSERT_TRUE(driver_.wait_err(lost));
  auto reopened = play(wav);
  ASSERT_TRUE(driver_.wait_out("Audio starting... 🔈", 2));
  ASSERT_TRUE(wait_until([&] { return capture_.opened(); }, 10s)) << "the device is not opened again";
  EXPECT_TRUE(capture_.heard_for(reopened, kPlaying));
  EXPECT_GT(reopened, killed);

  capture_.unplug();
  ASSERT_TRUE(driver_.wait_err(lost, 2));
  play(wav);
  ASSERT_TRUE(driver_.wait_err("Failed to create sink: No such device"));
  driver_.send("stop");
  ASSERT_TRUE(driver_.wait_out("Told to Stop 🔇"));
  capture_.plug_in();
  auto back = play(wav);
  ASSERT_TRUE(driver_.wait_out("Audio starting... 🔈", 3));
  ASSERT_TRUE(wait_until([&] { return capture_.opened(); }, 10s)) << "the device is not opened again";
  EXPECT_TRUE(capture_.first_sound_after(back));
  EXPECT_EQ(driver_.err(), lost + "\n" + lost + "\nFailed to create sink: No such device\n");
}

struct FileFault {
  const char* label;
  std::function<void(const fs::path&)> apply;
};

const FileFault kChanges[] = {
    {"deleted", [](const fs::path& p) { fs::remove(p); }},
    {"truncated to nothing", [](const fs::path& p) { fs::resize_file(p, 0); }},
    {"truncated inside its header", [](const fs::path& p) { fs::resize_file(p, 30); }},
    {"junk written over it in place",
     [](const fs::path& p) { write_over(p, junk(fs::file_size(p)), std::ios::in | std::ios::out); }},
    {"rewritten with junk", [](const fs::path& p) { write_over(p, junk(200000), std::ios::trunc); }},
};

// Chosen when it was fine, changed before the worker opens it.
TEST_F(AudioFaults, AFileChangedAfterItWasChosenFailsWithItsLine) {
  const std::string lines[] = {
      "Failed to open file at {}: No such file or directory",
      "Failed to decode audio at {}: Unrecognized format",
      "Failed to decode audio at {}: Error in WAV file. No 'data' chunk marker.",
      "Failed to decode audio at {}: Unrecognized format",
      "Failed to decode audio at {}: Unrecognized format",
  };
  static_assert(std::size(lines) == std::size(kChanges));
  int started = 0;
  for (std::size_t i = 0; i < std::size(kChanges); ++i) {
    SCOPED_TRACE(kChanges[i].label);
    auto wav = long_sound("sound" + std::to_string(i) + ".wav");
    play(wav);
    ASSERT_TRUE(driver_.wait_out("Audio starting... 🔈", ++started));
    kChanges[i].apply(wav);
    play(wav);
    std::string line = lines[i];
    line.replace(line.find("{}"), 2, quoted(wav));
    EXPECT_TRUE(driver_.wait_err(line)) << "standard error:\n" << driver_.err();
  }
  auto last = play(long_sound("last.wav"));
  EXPECT_TRUE(capture_.first_sound_after(last)) << "the worker does not play any more";
}

// Changed while it plays: it ends there, and nothing of the junk is heard.
// What the decoder has read ahead of the change is the file's own sound and
// may still play: an MP3 frame holds much more time than a WAV's bytes. A
// sound that ends, unlike one stopped, also plays out what the device
// holds: the program's buffer and the capture's pipe.
TEST_F(AudioFaults, AFileChangedWhileItPlaysEndsThere) {
  // What is already queued plays out: the device's buffer and the capture's
  // pipe behind it. The decoder's read-ahead and the file's change race on a
  // busy machine, so the bound is twice the cut's slack; the sound has more
  // than three seconds left, so a worker that plays on still fails.
  constexpr auto kPlayOut = 170ms + 85ms;
  const std::tuple<const char*, int, std::chrono::milliseconds> formats[] = {
      {"wav", kWav, 2 * kSlack + kPlayOut}, {"mp3", kMp3, 2 * kSlack + kPlayOut + 500ms}};
  int n = 0;
  for (const auto& [extension, format, slack] : formats) {
    // A deleted file keeps its content while it is open: only changes.
    for (const auto& change : std::span(kChanges).subspan(1)) {
      SCOPED_TRACE(std::string(change.label) + ", " + extension);
      auto path = long_sound("sound" + std::to_string(++n) + "." + extension, format);
      play_until_heard(path);
      auto changed = Clock::now();
      change.apply(path);
      EXPECT_TRUE(silent_after(changed, slack));
    }
  }
  EXPECT_EQ(driver_.err(), "");
  auto last = play(long_sound("last.wav"));
  EXPECT_TRUE(capture_.first_sound_after(last)) << "the worker does not play any more";
}

}  // namespace
}  // namespace brrap::test
