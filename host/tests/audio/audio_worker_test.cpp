// The audio worker in a child process, playing through real ALSA into a
// capture that is paced in real time, so that what was heard when can be
// read back.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "alsa_capture.hpp"
#include "audio_driver.hpp"
#include "servers.hpp"
#include "sound_files.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous bounds for a busy machine: how long a cut or a start may take
// to show in the capture. The benchmark measures the real figures.
constexpr auto kSlack = 300ms;

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// For failure messages: how long after `time` the capture last sounded.
std::string last_sound_after(const CapturedSound& heard, Clock::time_point time,
                             std::optional<unsigned> channel = std::nullopt) {
  auto last = heard.last_sound(heard.frame_at(time), heard.frames(), channel);
  if (!last) return "no sound after it";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(heard.time_of(*last) - time);
  return "sound until " + std::to_string(ms.count()) + " ms after it";
}

class AudioWorker : public testing::Test {
 protected:
  AudioWorker() : driver_(capture_.env()) {}
  // The device must be there before the first sound.
  void SetUp() override {
    ASSERT_TRUE(wait_until([&] { return capture_.opened(); }, 10s));
  }

  fs::path sound(const std::string& name, const Sound& sound,
                 int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    fs::path path = files_.path() / name;
    write_sound(path, format, sound);
    return path;
  }
  Clock::time_point play(const fs::path& path) { return driver_.send("play " + path.string()); }

  CapturedSound heard_until(Clock::time_point time) { return capture_.heard_until(time); }
  std::optional<std::size_t> first_sound_after(Clock::time_point time,
                                               std::optional<unsigned> channel = std::nullopt) {
    return capture_.first_sound_after(time, channel);
  }

  TempDir files_;
  AlsaCapture capture_;
  AudioDriver driver_;
};

// Zero crossings per second on one channel over [from, to).
double frequency(const CapturedSound& heard, std::size_t from, std::size_t to, unsigned channel) {
  int crossings = 0;
  for (std::size_t f = from + 1; f < to; ++f) {
    auto a = heard.samples[(f - 1) * 2 + channel], b = heard.samples[f * 2 + channel];
    crossings += (a < 0) != (b < 0);
  }
  return crossings / 2.0 / (static_cast<double>(to - from) / CapturedSound::kRate);
}

TEST_F(AudioWorker, PlaysASoundOnceThroughConvertedToTheDevice) {
  // Mono at 44.1 kHz reaches the 48 kHz stereo device at its own pitch.
  auto mp3 = sound("tone.mp3", tone(1000, 1.0, 44100, 1), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  auto sent = play(mp3);
  ASSERT_TRUE(driver_.wait_out("Audio starting... 🔈"));
  EXPECT_EQ(driver_.out(), "Request to play sound: " + mp3.string() + "\n" +
                               "🎯 SUCCESS: Resolved path to: " + quoted(mp3) + "\n" +
                               "Told to Play: " + quoted(mp3) + "\n" + "Audio starting... 🔈\n");
  auto start = first_sound_after(sent);
  ASSERT_TRUE(start);
  auto heard = heard_until(sent + 2500ms);
  auto end = heard.last_sound(*start, heard.frames());
  ASSERT_TRUE(end);
  double seconds = static_cast<double>(*end - *start) / CapturedSound::kRate;
  EXPECT_NEAR(seconds, 1.0, 0.1) << "once through, not repeated";
  for (unsigned channel : {0u, 1u}) {
    EXPECT_NEAR(frequency(heard, *start + 4800, *end - 4800, channel), 1000, 20);
    EXPECT_GT(heard.peak(*start, *end, channel), 32767 * 0.4);
  }

  // Stop after the sound has ended: the line, and nothing heard.
  auto stopped = driver_.send("stop");
  ASSERT_TRUE(driver_.wait_out("Told to Stop 🔇"));
  heard = heard_until(stopped + 500ms);
  EXPECT_FALSE(heard.first_sound(*end + 1, heard.frames()));
}

// A card rests only while no program holds it open: the worker holds it
// from a sound's command until that sound has played out, stopped or to its
// end, and not from its start until the first sound.
TEST_F(AudioWorker, HoldsTheDeviceOnlyWhileASoundPlays) {
  // Once the worker answers, it has looked for the device.
  driver_.send("stop");
  ASSERT_TRUE(driver_.wait_out("Told to Stop 🔇"));
  EXPECT_FALSE(wait_until([&] { return capture_.device_open(); }, 1500ms))
      << "open before the first sound";
  auto long_tone = sound("long.wav", tone(440, 4.0));
  play(long_tone);
  EXPECT_TRUE(wait_until([&] { return capture_.device_open(); }, 10s)) << "not open while it plays";
  driver_.send("stop");
  EXPECT_TRUE(wait_until([&] { return !capture_.device_open(); }, 5s)) << "open after the stop";
  // The worker keeps the sink of a sound played to its end until the next
  // command; the device goes all the same.
  auto short_tone = sound("short.wav", tone(440, 0.5));
  auto sent = play(short_tone);
  ASSERT_TRUE(first_sound_after(sent));
  EXPECT_TRUE(wait_until([&] { return !capture_.device_open(); }, 5s)) << "open after the sound's end";
  EXPECT_EQ(driver_.err(), "");
}

TEST_F(AudioWorker, StopSilencesTheSoundAtOnce) {
  auto wav = sound("long.wav", tone(440, 4.0));
  driver_.send("stop");
  ASSERT_TRUE(driver_.wait_out("Told to Stop 🔇"));
  auto sent = play(wav);
  // Long enough to tell a sound cut at the stop from one that never played.
  ASSERT_TRUE(capture_.heard_for(sent, 300ms));
  auto stopped = driver_.send("stop");
  ASSERT_TRUE(driver_.wait_out("Told to Stop 🔇", 2));
  auto heard = heard_until(stopped + 1500ms);
  EXPECT_TRUE(heard.first_sound(heard.frame_at(stopped - 200ms), heard.frame_at(stopped)))
      << "it played until the stop";
  EXPECT_FALSE(heard.first_sound(heard.frame_at(stopped + kSlack), heard.frames()))
      << "it went on after the stop: " << last_sound_after(heard, stopped);
}

// A on the left channel only, B on the right only: what is heard on each
// tells which sound played.
TEST_F(AudioWorker, ANewPlayCutsTheOldSoundOff) {
  auto a = sound("a.wav", tone(440, 4.0, 48000, 2, [](int c, double) { return c == 0 ? 0.5f : 0; }));
  auto b = sound("b.wav", tone(660, 1.0, 48000, 2, [](int c, double) { return c == 1 ? 0.5f : 0; }));
  auto sent_a = play(a);
  ASSERT_TRUE(capture_.heard_for(sent_a, 300ms, 0));
  auto sent_b = play(b);
  auto b_start = first_sound_after(sent_b, 1);
  ASSERT_TRUE(b_start);
  auto heard = heard_until(sent_b + 2000ms);
  EXPECT_LE(heard.time_of(*b_start), sent_b + kSlack);
  EXPECT_FALSE(heard.first_sound(*b_start, heard.frames(), 0)) << "A is heard with or after B";
  auto b_end = heard.last_sound(*b_start, heard.frames(), 1);
  ASSERT_TRUE(b_end);
  EXPECT_NEAR(static_cast<double>(*b_end - *b_start) / CapturedSound::kRate, 1.0, 0.1);
}

TEST_F(AudioWorker, PlayStopPlayInQuickSuccessionEndsWithTheLastSound) {
  auto a = sound("a.wav", tone(440, 4.0, 48000, 2, [](int c, double) { return c == 0 ? 0.5f : 0; }));
  auto b = sound("b.wav", tone(660, 1.0, 48000, 2, [](int c, double) { return c == 1 ? 0.5f : 0; }));
  auto sent = play(a);
  driver_.send("stop");
  play(b);
  ASSERT_TRUE(driver_.wait_out("Audio starting... 🔈", 2));
  // The worker's own lines, in the order it handled the messages.
  std::string worker_lines;
  std::istringstream out(driver_.out());
  for (std::string line; std::getline(out, line);)
    if (line.starts_with("Told to") || line.starts_with("Audio")) worker_lines += line + "\n";
  EXPECT_EQ(worker_lines, "Told to Play: " + quoted(a) + "\nAudio starting... 🔈\nTold to Stop 🔇\n" +
                              "Told to Play: " + quoted(b) + "\nAudio starting... 🔈\n");
  auto b_start = first_sound_after(sent, 1);
  ASSERT_TRUE(b_start);
  auto heard = heard_until(capture_.read().time_of(*b_start) + 1500ms);
  EXPECT_FALSE(heard.first_sound(*b_start, heard.frames(), 0));
  auto b_end = heard.last_sound(*b_start, heard.frames(), 1);
  ASSERT_TRUE(b_end);
  EXPECT_NEAR(static_cast<double>(*b_end - *b_start) / CapturedSound::kRate, 1.0, 0.1);
}

TEST_F(AudioWorker, TheSameFileTwiceStartsItAgain) {
  // The level rises from nothing over the whole sound: a restart shows as
  // a quiet beginning after a loud part.
  auto ramp = sound("ramp.wav", tone(440, 4.0, 48000, 2, [](int, double t) { return float(t / 4.0); }));
  auto first = play(ramp);
  // Halfway up the ramp, loud enough that a restart shows.
  ASSERT_TRUE(capture_.heard_for(first, 2000ms));
  auto again = play(ramp);
  ASSERT_TRUE(driver_.wait_out("Audio starting... 🔈", 2));
  auto heard = heard_until(again + 1000ms);
  std::size_t at = heard.frame_at(again);
  int before = heard.peak(at - 4800, at);
  EXPECT_GT(before, 32767 * 0.35);
  bool quiet_start = false;
  for (std::size_t f = at; f < heard.frame_at(again + kSlack + 100ms); f += 480) {
    int level = heard.peak(f, f + 480);
    quiet_start = quiet_start || (level > kSilenceLimit && level < before / 5);
  }
  EXPECT_TRUE(quiet_start) << "no quiet beginning after the second Play";
}

// `play_sound` queues no file it finds it cannot play; these reach the
// worker when a file changes between that test and the worker's open.
TEST_F(AudioWorker, AFailedPlaySilencesTheSoundWritesItsLineAndTheWorkerGoesOn) {
  auto long_wav = sound("long.wav", tone(440, 4.0));
  fs::path m4a = files_.path() / "tone.m4a";
  fs::copy_file(source_dir() + "/host/tests/fixtures/audio/tone.m4a", m4a);
  fs::path empty = files_.path() / "empty.mp3";
  std::ofstream(empty).close();
  auto truncated = sound("truncated.wav", tone(440, 0.5));
  fs::resize_file(truncated, 30);
  fs::path random = files_.path() / "random.mp3";
  {
    std::mt19937 generator(3);
    std::ofstream out(random, std::ios::binary);
    for (int i = 0; i < 20000; ++i) out.put(static_cast<char>(generator()));
  }
  fs::path directory = files_.path() / "folder.mp3";
  fs::create_directory(directory);
  fs::path missing = files_.path() / "missing.mp3";
  auto wav_named_mp3 = sound("really-a-wav.mp3", tone(440, 0.5));

  auto sent = play(long_wav);
  ASSERT_TRUE(first_sound_after(sent));
  const std::pair<fs::path, std::string> failures[] = {
      {m4a, "Failed to decode audio at " + quoted(m4a) + ": Unrecognized format"},
      {empty, "Failed to decode audio at " + quoted(empty) + ": Unrecognized format"},
      {truncated, "Failed to decode audio at " + quoted(truncated) +
                      ": Error in WAV file. No 'data' chunk marker."},
      {random, "Failed to decode audio at " + quoted(random) + ": Unrecognized format"},
      {directory, "Failed to open file at " + quoted(directory) + ": not a regular file"},
      {missing, "Failed to open file at " + quoted(missing) + ": No such file or directory"},
  };
  auto queue = [&](const fs::path& path) { return driver_.send("queue " + path.string()); };
  auto first_failure = queue(failures[0].first);
  for (const auto& [path, line] : failures) {
    if (path != failures[0].first) queue(path);
    EXPECT_TRUE(driver_.wait_err(line)) << line << "\nstandard error:\n" << driver_.err();
  }
  EXPECT_EQ(count_lines(driver_.out(), "Audio starting... 🔈"), 1);
  auto heard = heard_until(first_failure + 1000ms);
  EXPECT_FALSE(heard.first_sound(heard.frame_at(first_failure + kSlack), heard.frames()))
      << "the sound before the failed Play goes on";

  auto last = play(wav_named_mp3);
  ASSERT_TRUE(driver_.wait_out("Audio starting... 🔈", 2));
  EXPECT_TRUE(first_sound_after(last)) << "a WAV named .mp3 is not heard";
}

// A FIFO named like a sound (the file dialog takes it) is refused at once:
// the worker never waits for a writer, so the commands after it are
// handled as they come, not in a burst when someone writes to it.
TEST_F(AudioWorker, RefusesAFifoWithoutWaitingOnIt) {
  auto wav = sound("tone.wav", tone(440, 3.0));
  fs::path fifo = files_.path() / "stream.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(first_sound_after(play(wav)));
  play(fifo);
  ASSERT_TRUE(driver_.wait_err("Failed to open file at " + quoted(fifo) + ": not a regular file"));
  auto again = play(wav);
  EXPECT_TRUE(first_sound_after(again)) << "the worker waits on the FIFO";
  driver_.send("stop");
  EXPECT_TRUE(driver_.wait_out("Told to Stop 🔇"));
  EXPECT_EQ(count_lines(driver_.out(), "Audio starting... 🔈"), 2);
}

// An autostart can come before the sound card or the sound server: the
// worker says so once and lives on; each Play tries the device again, and
// one that finds it there plays.
TEST(AudioWorkerWithoutDevice, LivesOnAndPlaysOnceTheDeviceIsThere) {
  TempDir files;
  fs::path wav = files.path() / "tone.wav";
  write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(440, 3.0));
  AlsaCapture capture;
  capture.unplug();
  AudioDriver driver(capture.env());
  ASSERT_TRUE(driver.wait_err("Failed to get output stream: No such device"));
  driver.send("stop");
  driver.send("play " + wav.string());
  ASSERT_TRUE(driver.wait_err("Failed to create sink: No such device"));
  ASSERT_TRUE(driver.wait_out("Told to Stop 🔇"));

  capture.plug_in();
  auto sent = driver.send("play " + wav.string());
  ASSERT_TRUE(driver.wait_out("Audio starting... 🔈"));
  EXPECT_TRUE(capture.first_sound_after(sent)) << "not heard once the device is there";
  driver.send("stop");
  EXPECT_TRUE(driver.wait_out("Told to Stop 🔇", 2));
  EXPECT_EQ(count_lines(driver.out(), "error: sending on a closed channel"), 0);
  EXPECT_EQ(driver.err(),
            "Failed to get output stream: No such device\n"
            "Failed to create sink: No such device\n");
}

// With no default device at all the text is "NoDevice"; the worker still
// answers every command.
TEST(AudioWorkerWithoutDevice, SaysNoDeviceAndAnswersEveryCommand) {
  NoAlsaDevice no_device;
  TempDir files;
  fs::path wav = files.path() / "tone.wav";
  write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(440, 0.5));
  AudioDriver driver(no_device.env());
  ASSERT_TRUE(driver.wait_err("Failed to get output stream: NoDevice"));
  driver.send("stop");
  driver.send("play " + wav.string());
  driver.send("stop");
  ASSERT_TRUE(driver.wait_out("Told to Stop 🔇", 2));
  EXPECT_EQ(count_lines(driver.out(), "🎯 SUCCESS: Resolved path to: " + quoted(wav)), 1);
  EXPECT_EQ(count_lines(driver.out(), "Told to Play: " + quoted(wav)), 1);
  EXPECT_EQ(count_lines(driver.out(), "error: sending on a closed channel"), 0);
  EXPECT_EQ(driver.err(), "Failed to get output stream: NoDevice\nFailed to create sink: NoDevice\n");
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace brrap::test
