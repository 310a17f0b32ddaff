// The audio worker on real sound servers, as on a desktop: PulseAudio, and
// PipeWire with pipewire-pulse and WirePlumber, each with a null sink whose
// monitor is recorded; ALSA's default device reaches them through the pulse
// plugin, and PipeWire also through its own ALSA plugin, as on GNOME. A
// server that cannot start fails the test with its reason.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "alsa_capture.hpp"
#include "audio_driver.hpp"
#include "sanitizers.hpp"
#include "servers.hpp"
#include "sound_files.hpp"
#include "sound_server.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bounds a sound must keep (100 ms to start, 50 ms to stop), with room
// for the monitor's own latency; the benchmark measures the real figures
// beside aplay's. A sound server's idle start-up of about 2 s, or a stop
// that waits for the buffer to play out, still fails. On a busy machine the
// server itself can stall for a second and more, which delays what it
// plays by as much: the time the capture saw it stall is not counted.
constexpr auto kStartBound = 100ms + 250ms;
constexpr auto kStopBound = 50ms + 250ms;

std::string ms_text(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// How the worker's sounds were heard on one server's monitor.
class ServerListener {
 public:
  explicit ServerListener(const SoundServer& server) : server_(server) {}

  testing::AssertionResult starts_in_time(Clock::time_point sent) const {
    auto first = server_.monitor().first_sound_after(sent);
    if (!first) return testing::AssertionFailure() << "not heard";
    auto heard = server_.monitor().read();
    auto stalled = heard.stalled(heard.frame_at(sent), *first);
    auto delay = heard.time_of(*first) - sent - stalled;
    auto result = delay > kStartBound ? testing::AssertionFailure() << "heard " << ms_text(delay) << " late"
                                      : testing::AssertionSuccess() << "heard after " << ms_text(delay);
    return result << " (the server stalled " << ms_text(stalled) << " meanwhile)";
  }

  testing::AssertionResult stops_in_time(Clock::time_point stopped) const {
    // Waits for as long again as the server stalled in the first wait.
    auto until = stopped + kStopBound + 700ms;
    auto heard = server_.monitor().heard_until(until);
    auto from = heard.frame_at(stopped);
    heard = server_.monitor().heard_until(until + heard.stalled(from, heard.frames()));
    auto last = heard.last_sound(from, heard.frames());
    if (!last) return testing::AssertionSuccess();
    auto stalled = heard.stalled(from, *last);
    auto after = heard.time_of(*last) - stopped - stalled;
    auto result = after > kStopBound ? testing::AssertionFailure() : testing::AssertionSuccess();
    return result << "sound until " << ms_text(after) << " after the stop (the server stalled "
                  << ms_text(stalled) << " meanwhile)";
  }

 private:
  const SoundServer& server_;
};

// What the server says of the worker's stream and of the sink it plays on.
struct DeviceState {
  // None while the worker has no stream.
  std::optional<bool> stream_corked;
  // RUNNING, IDLE or SUSPENDED.
  std::string sink;

  bool resting() const { return stream_corked != false && sink != "RUNNING"; }
  bool playing() const { return stream_corked == false && sink == "RUNNING"; }
};

std::ostream& operator<<(std::ostream& out, const DeviceState& state) {
  out << "stream " << (state.stream_corked ? (*state.stream_corked ? "corked" : "uncorked") : "absent")
      << ", sink " << state.sink;
  return out;
}

DeviceState device_state(const SoundServer& server) {
  DeviceState state;
  // The worker's stream is the server's only one.
  auto inputs = server.output_of({"pactl", "list", "sink-inputs"});
  if (auto at = inputs.find("Corked: "); at != std::string::npos)
    state.stream_corked = inputs.compare(at + 8, 3, "yes") == 0;
  std::istringstream sinks(server.output_of({"pactl", "list", "short", "sinks"}));
  for (std::string line; std::getline(sinks, line);) {
    if (line.find(std::string("\t") + kNullSinkName + "\t") == std::string::npos) continue;
    state.sink = line.substr(line.rfind('\t') + 1);
  }
  return state;
}

// A server and the ALSA plugin its clients reach it through.
struct ServerPath {
  SoundServerKind kind;
  AlsaPlugin plugin;
  std::string name;

  SoundServerOptions options(SoundServerOptions base = {}) const {
    base.plugin = plugin;
    return base;
  }
};

void PrintTo(const ServerPath& path, std::ostream* out) { *out << path.name; }

const ServerPath kPulseAudio{SoundServerKind::pulseaudio, AlsaPlugin::pulse, "PulseAudio"};
const ServerPath kPipeWire{SoundServerKind::pipewire, AlsaPlugin::pulse, "PipeWire"};
const ServerPath kPipeWireAlsa{SoundServerKind::pipewire, AlsaPlugin::pipewire, "PipeWireOwnPlugin"};

class AudioOnServers : public testing::TestWithParam<ServerPath> {
 protected:
  void SetUp() override {
    if (auto reason = left_out(GetParam().kind, GetParam().plugin)) GTEST_SKIP() << *reason;
  }
  SoundServer server(SoundServerOptions options = {}) const {
    return SoundServer(GetParam().kind, GetParam().options(options));
  }

  fs::path long_tone(double seconds = 6.0) {
    fs::path path = files_.path() / ("nag-" + std::to_string(seconds) + ".mp3");
    write_sound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, tone(440, seconds, 44100, 2));
    return path;
  }

  TempDir files_;
};

std::string path_name(const testing::TestParamInfo<ServerPath>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, AudioOnServers,
                         testing::Values(kPulseAudio, kPipeWire, kPipeWireAlsa), path_name);

// Each sound of a nag's life on a fresh server: the first sound of the
// worker's life, and later ones, each on the device opened anew.
TEST_P(AudioOnServers, ANagStartsAndStopsInTime) {
  SoundServer server = this->server();
  ServerListener listener(server);
  auto nag = long_tone();
  AudioDriver driver(server.env());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::this_thread::sleep_for(round == 1 ? 300ms : 1500ms);
    auto sent = driver.send("play " + nag.string());
#ifdef BRRAP_SANITIZED
    // The process's first stream loads and starts the server's client
    // library, which a sanitizer slows to half a second and more; the
    // benchmark times the first sound of an ordinary build.
    if (round == 1) {
      EXPECT_TRUE(server.monitor().first_sound_after(sent)) << "not heard";
    } else {
      EXPECT_TRUE(listener.starts_in_time(sent));
    }
#else
    EXPECT_TRUE(listener.starts_in_time(sent));
#endif
    std::this_thread::sleep_for(500ms);
    auto stopped = driver.send("stop");
    EXPECT_TRUE(listener.stops_in_time(stopped));
  }
  EXPECT_EQ(driver.err(), "");
}

// A desktop's sound server suspends a sink that nobody plays on, and with
// it the sound card. From the worker's start until the first sound, and
// after each sound, whether stopped or played to its end, the worker has no
// stream playing on it.
TEST_P(AudioOnServers, TheDeviceRestsUntilTheFirstSoundAndAfterEach) {
  // Unrecorded: a recording of the monitor would keep the sink running.
  SoundServer server = this->server({.record = false});
  auto nag = long_tone();
  auto short_nag = long_tone(1.0);
  AudioDriver driver(server.env());
  auto state = [&] { return device_state(server); };
  // Each look runs pactl twice.
  auto becomes = [&](bool (DeviceState::*what)() const) {
    return wait_until([&] { return (state().*what)(); }, 10s, 100ms);
  };
  EXPECT_TRUE(becomes(&DeviceState::resting)) << "before the first sound: " << state();
  driver.send("play " + nag.string());
  EXPECT_TRUE(becomes(&DeviceState::playing)) << "playing: " << state();
  driver.send("stop");
  EXPECT_TRUE(becomes(&DeviceState::resting)) << "stopped: " << state();
  driver.send("play " + short_nag.string());
  EXPECT_TRUE(becomes(&DeviceState::playing)) << "playing again: " << state();
  EXPECT_TRUE(becomes(&DeviceState::resting)) << "played to its end: " << state();
  EXPECT_EQ(driver.err(), "");
}

// Restarted while nothing plays: the very next sound is heard, after one
// line that tells the device was lost.
TEST_P(AudioOnServers, TheFirstSoundAfterAServerRestartIsHeard) {
  SoundServer server = this->server();
  auto nag = long_tone();
  AudioDriver driver(server.env());
  driver.send("play " + nag.string());
  ASSERT_TRUE(server.monitor().first_sound_after(Clock::now() - 1s));
  driver.send("stop");
  ASSERT_TRUE(driver.wait_out("Told to Stop 🔇"));
  std::this_thread::sleep_for(300ms);

  server.stop();
  server.start();
  // A server just started can take a while to route its first stream on a
  // busy machine: heard is what counts here, the bounds are kept above.
  auto sent = driver.send("play " + nag.string());
  EXPECT_TRUE(server.monitor().first_sound_after(sent)) << "not heard; standard error:\n"
                                                        << driver.err();
  auto err = driver.err();
  EXPECT_TRUE(err.empty() ||
              (err.starts_with("Audio output lost: ") && std::count(err.begin(), err.end(), '\n') == 1))
      << err;
}

// An autostart at login often comes before the sound server: the worker
// says once that there is no device, answers every command meanwhile, and
// plays as soon as the server is there.
// Through the pulse plugin, whose hook leaves no default device while no
// server answers.
class AudioBeforeTheServer : public AudioOnServers {};

INSTANTIATE_TEST_SUITE_P(Servers, AudioBeforeTheServer, testing::Values(kPulseAudio, kPipeWire),
                         path_name);

TEST_P(AudioBeforeTheServer, AServerThatStartsAfterTheProgramIsUsedOnceItAnswers) {
  SoundServer server = this->server({.start_now = false});
  auto nag = long_tone();
  AudioDriver driver(server.env());
  ASSERT_TRUE(driver.wait_err("Failed to get output stream: NoDevice"));
  driver.send("play " + nag.string());
  ASSERT_TRUE(driver.wait_err("Failed to create sink: NoDevice"));
  driver.send("stop");
  ASSERT_TRUE(driver.wait_out("Told to Stop 🔇"));
  EXPECT_EQ(count_lines(driver.out(), "error: sending on a closed channel"), 0);

  server.start();
  ServerListener listener(server);
  auto sent = driver.send("play " + nag.string());
  EXPECT_TRUE(server.monitor().first_sound_after(sent)) << "not heard; standard error:\n"
                                                        << driver.err();
  EXPECT_TRUE(listener.stops_in_time(driver.send("stop")));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(listener.starts_in_time(driver.send("play " + nag.string())));
  EXPECT_TRUE(listener.stops_in_time(driver.send("stop")));
  EXPECT_EQ(driver.err(), "Failed to get output stream: NoDevice\nFailed to create sink: NoDevice\n");
}

// The servers' packages add a hook to the machine's ALSA configuration that
// makes the default device the server's whenever one answers. The capture
// the other tests use must not be taken over by it, even with a server
// running where the client would find it.
class AlsaCaptureBesideAServer : public AudioOnServers {};

INSTANTIATE_TEST_SUITE_P(Servers, AlsaCaptureBesideAServer, testing::Values(kPulseAudio, kPipeWire),
                         path_name);

TEST_P(AlsaCaptureBesideAServer, KeepsTheDefaultDeviceOurs) {
  SoundServer server = this->server();
  AlsaCapture capture;
  EnvChanges env = server.env();
  env["ALSA_CONFIG_PATH"] = capture.env().at("ALSA_CONFIG_PATH");
  TempDir files;
  fs::path sound = files.path() / "tone.wav";
  write_sound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(440, 1.0));
  AudioDriver driver(env);
  ASSERT_TRUE(wait_until([&] { return capture.opened(); }, 10s)) << "the capture was not opened";
  auto sent = driver.send("play " + sound.string());
  EXPECT_TRUE(capture.first_sound_after(sent));
  auto heard = server.monitor().heard_until(sent + 1500ms);
  EXPECT_FALSE(heard.first_sound(heard.frame_at(sent), heard.frames())) << "the server heard it";
}

}  // namespace
}  // namespace brrap::test
