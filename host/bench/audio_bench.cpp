// How fast a sound starts and stops, measured where the samples reach the
// device (the paced ALSA capture), against the device period; and what
// the worker costs while it waits.
//
// With --table: prints rows of `make bench`'s table. Otherwise runs the
// decoding micro-benchmark with Google Benchmark.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "alsa_capture.hpp"
#include "audio/audio_decoder.hpp"
#include "audio/audio_output.hpp"
#include "audio_driver.hpp"
#include "servers.hpp"
#include "sound_files.hpp"
#include "sound_server.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;

// An even count: time_sounds alternates its pause on the trial's parity, so 12 gives six starts
// after each pause.
constexpr int kTrials = 12;

// CPU time of every thread of a process so far.
std::chrono::nanoseconds cpu_time(pid_t pid) {
  std::int64_t total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    // The first field of a thread's schedstat is its time on a CPU in nanoseconds. A thread that
    // has ended is no longer listed, so its time drops out of the sum.
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t on_cpu = 0;
    // A thread that ends between the listing and this read adds nothing.
    if (schedstat >> on_cpu) total += on_cpu;
  }
  return std::chrono::nanoseconds(total);
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it is the upper of
// the two middle values: for 12 values, index 6, the seventh smallest. No values give 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void row(const std::string& benchmark, const std::string& measure, double value, double baseline,
         const char* unit) {
  // A baseline of 0, as when aplay had no dropouts, prints the ratio 0.00 instead of dividing by
  // zero.
  std::printf("| %s | %s | %.3g %s | %.3g %s | %.2f |\n", benchmark.c_str(), measure.c_str(), value,
              unit, baseline, unit, baseline > 0 ? value / baseline : 0.0);
}

struct DeviceTimes {
  Millis period;
  Millis buffer;
};

// The period and buffer the output chose on the capture device, read by
// opening it here as the worker does for a sound.
DeviceTimes device_times(const AlsaCapture& capture) {
  capture.apply_to_current_process();
  auto output = AudioOutput::open_default();
  // A failure to open the output is carried over into `sink`, so the one check below covers both
  // steps and `*output` is reached only after a success.
  auto sink = output ? (*output)->create_sink() : Result<std::unique_ptr<Sink>>(output.error());
  if (!sink) {
    std::fprintf(stderr, "cannot open the capture device: %s\n", sink.error().text.c_str());
    std::exit(1);
  }
  return {(*output)->period(), (*output)->buffer()};
}

void latency_rows() {
  TempDir files;
  fs::path sound = files.path() / "tone.mp3";
  write_sound(sound, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, tone(440, 3.0, 44100, 2));
  AlsaCapture capture;
  // Probed on a capture of its own, so that this opening of the device leaves nothing in the
  // recording the trials search.
  auto [period, buffer] = device_times(AlsaCapture());
  AudioDriver driver(capture.env());
  wait_until([&] { return capture.opened(); }, 10s);

  std::vector<double> starts, cuts;
  for (int trial = 0; trial < kTrials; ++trial) {
    auto played = driver.send("play " + sound.string());
    std::optional<std::size_t> first;
    wait_until(
        [&] {
          if (!capture.opened()) return false;
          auto heard = capture.read();
          // Searching from the moment of the command keeps the tail of the previous trial from
          // passing for this sound.
          first = heard.first_sound(heard.frame_at(played), heard.frames());
          return first.has_value();
        },
        10s, 1ms);
    // A sound not heard within 10 s adds neither a start nor a cut; the counts in the row labels
    // then fall below 12.
    if (!first) continue;
    starts.push_back(Millis(capture.read().time_of(*first) - played).count());
    // Long enough for the tone to be well under way, and far short of its 3 s, so that the stop
    // ends it and not the end of the file.
    std::this_thread::sleep_for(400ms);
    auto stopped = driver.send("stop");
    // The tail that was already on its way needs this time to arrive in the recording before it is
    // read.
    std::this_thread::sleep_for(500ms);
    auto heard = capture.read();
    // Looks back 100 ms before the command, so that a sound that fell silent just as the stop was
    // sent still yields a cut near 0 instead of none.
    auto last = heard.last_sound(heard.frame_at(stopped - 100ms), heard.frames());
    // The frame after the last sounding one is where silence begins. If that lies before the
    // command, say by 5 ms, the cut counts as 0, not -5.
    if (last) cuts.push_back(std::max(0.0, Millis(heard.time_of(*last + 1) - stopped).count()));
  }
  row("audio start latency (median of " + std::to_string(starts.size()) + ")",
      "play_sound to first sound heard vs device period", median(starts), period.count(), "ms");
  row("audio cut latency (median of " + std::to_string(cuts.size()) + ")",
      "stop_sound to silence vs device period", median(cuts), period.count(), "ms");
  // In the capture every cut comes late by what it still writes out: one
  // buffer kept back by ALSA's file plugin, and the pacing reader's pipe.
  std::vector<double> beyond;
  // For example, with a buffer of 85 ms and a pipe of 20 ms, a cut of 120 ms leaves 15 ms beyond
  // the backlog, and one of 100 ms leaves 0.
  double backlog = buffer.count() + Millis(AlsaCapture::kPipeTime).count();
  for (double cut : cuts) beyond.push_back(std::max(0.0, cut - backlog));
  row("audio cut latency beyond the capture's written-out backlog (median)",
      "stop_sound to silence less one buffer and the pipe vs device period", median(beyond),
      period.count(), "ms");
  // The largest element of an empty list cannot be dereferenced, so without samples the row is
  // left out.
  if (!starts.empty())
    row("audio start latency (worst)", "vs device period",
        *std::max_element(starts.begin(), starts.end()), period.count(), "ms");
  if (!cuts.empty())
    row("audio cut latency (worst)", "vs device period", *std::max_element(cuts.begin(), cuts.end()),
        period.count(), "ms");
}

// Start and stop of one way of playing, timed where the sound is heard.
struct Timings {
  // The two can differ in length: a start is kept even when no last sound is found for its stop.
  std::vector<double> starts, stops;
};

// `start` begins a sound and answers when; `stop` ends it and answers when.
Timings time_sounds(const Capture& capture, const std::function<Clock::time_point()>& start,
                    const std::function<Clock::time_point()>& stop) {
  Timings timings;
  for (int trial = 0; trial < kTrials; ++trial) {
    // Even trials pause 300 ms and odd ones 1200 ms, so the figures mix starts after a short and
    // after a longer silence.
    std::this_thread::sleep_for(trial % 2 ? 1200ms : 300ms);
    auto began = start();
    auto first = capture.first_sound_after(began);
    if (!first) {
      // Ends the unheard sound as well, so that it cannot run into the next trial; for aplay this
      // also ends the child process.
      stop();
      continue;
    }
    timings.starts.push_back(Millis(capture.read().time_of(*first) - began).count());
    std::this_thread::sleep_for(400ms);
    auto ended = stop();
    auto heard = capture.heard_until(ended + 1500ms);
    auto last = heard.last_sound(heard.frame_at(ended - 100ms), heard.frames());
    if (last) timings.stops.push_back(std::max(0.0, Millis(heard.time_of(*last + 1) - ended).count()));
  }
  return timings;
}

// aplay with the worker's own period and buffer, on the same device.
std::vector<std::string> aplay_command(const fs::path& wav) {
  // Both sizes are in frames: at the 48 kHz of the WAV file, a period of 21.3 ms and a buffer of
  // 85.3 ms.
  return {"aplay", "-q", "-D", "default", "--period-size=1024", "--buffer-size=4096", wav.string()};
}

Timings time_aplay(const Capture& capture, const EnvChanges& env, const fs::path& wav) {
  // Declared before the child, so that the directory outlives it on every way out.
  TempDir logs;
  // Shared by the two callbacks: start fills it, and stop signals and empties it, so each stop
  // must follow a start, as time_sounds sees to.
  std::unique_ptr<ChildProcess> aplay;
  return time_sounds(
      capture,
      [&] {
        // Taken before the process is created, so aplay's start includes its launch, whereas the
        // worker is already running when it gets its command.
        auto at = Clock::now();
        aplay = std::make_unique<ChildProcess>(aplay_command(wav), env, logs.path());
        return at;
      },
      [&] {
        auto at = Clock::now();
        aplay->signal(SIGINT);
        aplay->wait_exit(5s);
        aplay.reset();
        return at;
      });
}

Timings time_worker(const Capture& capture, AudioDriver& driver, const fs::path& sound) {
  return time_sounds(
      capture, [&] { return driver.send("play " + sound.string()); },
      [&] { return driver.send("stop"); });
}

// Silences of a millisecond or more between the first and the last sound:
// each is the device running dry.
int dropouts(const CapturedSound& heard, std::size_t from, std::size_t to) {
  auto first = heard.first_sound(from, to);
  auto last = heard.last_sound(from, to);
  // -1 tells "nothing was heard at all" apart from 0, a sound without gaps.
  if (!first || !last) return -1;
  int count = 0;
  std::size_t quiet = 0;
  for (std::size_t f = *first; f <= *last; ++f) {
    quiet = heard.sounds(f) ? 0 : quiet + 1;
    // Equality counts each silence once, when it reaches a millisecond. At a rate of 48000 that is
    // the 48th quiet frame: 47 quiet frames count nothing, and 500 count one.
    count += quiet == CapturedSound::kRate / 1000;
  }
  return count;
}

// Every core busy with work of the same priority as the program's.
class BusyCores {
 public:
  BusyCores() {
    // The standard lets this return 0 when the number is unknown; then no load is made.
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
      threads_.emplace_back([this] {
        // Volatile, so that the compiler has to carry out the additions.
        volatile std::uint64_t spin = 0;
        while (!done_) spin = spin + 1;
      });
  }
  ~BusyCores() {
    // Has to come before the joins, which would otherwise wait forever on the spinning threads.
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> done_ = false;
  std::vector<std::thread> threads_;
};

template <typename Play>
int dropouts_under_load(const Capture& capture, Play play) {
  // Lives until the function returns, so the load covers the whole recording.
  BusyCores busy;
  std::this_thread::sleep_for(300ms);
  auto began = play();
  // The tones last 6 s, so these 5 s end while the sound should still be playing.
  auto heard = capture.heard_until(began + 5s);
  return dropouts(heard, heard.frame_at(began), heard.frames());
}

void output_rows(const std::string& output, const Capture& capture, const EnvChanges& env) {
  TempDir files;
  fs::path mp3 = files.path() / "tone.mp3";
  write_sound(mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, tone(440, 6.0, 44100, 2));
  fs::path wav = files.path() / "tone.wav";
  // aplay does not decode MP3, so it gets the same tone as PCM.
  write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(440, 6.0, 48000, 2));
  AudioDriver driver(env);
  wait_until([&] { return capture.opened(); }, 10s);
  auto worker = time_worker(capture, driver, mp3);
  auto aplay = time_aplay(capture, env, wav);
  row("audio start on " + output + " (median of " + std::to_string(worker.starts.size()) + ")",
      "play_sound to first sound heard vs aplay on the same device", median(worker.starts),
      median(aplay.starts), "ms");
  row("audio stop on " + output + " (median of " + std::to_string(worker.stops.size()) + ")",
      "stop_sound to silence vs aplay ended on the same device", median(worker.stops),
      median(aplay.stops), "ms");
  if (!worker.starts.empty())
    row("audio start on " + output + " (worst)", "vs aplay's worst",
        *std::max_element(worker.starts.begin(), worker.starts.end()),
        aplay.starts.empty() ? 0 : *std::max_element(aplay.starts.begin(), aplay.starts.end()), "ms");

  int ours = dropouts_under_load(capture, [&] { return driver.send("play " + mp3.string()); });
  // About a second of the tone may be left after the 5 s window; it must be silent before aplay is
  // recorded.
  driver.send("stop");
  std::this_thread::sleep_for(500ms);
  TempDir logs;
  int theirs = dropouts_under_load(capture, [&] {
    auto at = Clock::now();
    // Returns only when aplay has ended or 10 s have passed; the recording is still judged from
    // `at`, taken before the launch.
    ChildProcess(aplay_command(wav), env, logs.path()).wait_exit(10s);
    return at;
  });
  row("audio underruns on " + output + " with every core busy (5 s; goal 0)",
      "silences of 1 ms or more vs aplay under the same load", ours, theirs, "");
}

// Whether the worker leaves the device alone from its start until the
// first sound (1) or holds it (0): the card, or the server's sink, can
// then suspend. `held` looks at the device now.
void resting_row(const std::string& output, const EnvChanges& env, const std::function<bool()>& held) {
  AudioDriver driver(env);
  // Nothing is playing, so this only draws an answer that shows the worker is up before the device
  // is watched.
  driver.send("stop");
  driver.wait_out("Told to Stop 🔇");
  // Looks every 100 ms for 3 s; a single sighting of the device in use makes the result 0.
  bool rests = !wait_until(held, 3s, 100ms);
  row("audio device resting before the first sound on " + output, "1 rests, 0 held; goal 1",
      rests ? 1 : 0, 1, "");
}

// What the server says of the worker's stream: none, or corked.
bool stream_plays(const SoundServer& server) {
  auto inputs = server.output_of({"pactl", "list", "sink-inputs"});
  auto at = inputs.find("Corked: ");
  // Skips the 8 characters of the label: "Corked: no" counts as playing, while "Corked: yes" or no
  // stream at all does not. Only the first stream listed is looked at.
  return at != std::string::npos && inputs.compare(at + 8, 3, "yes") != 0;
}

void server_rows() {
  {
    AlsaCapture capture;
    output_rows("plain ALSA (paced capture)", capture, capture.env());
    resting_row("plain ALSA", capture.env(), [&] { return capture.device_open(); });
  }
  struct Path {
    SoundServerKind kind;
    AlsaPlugin plugin;
    std::string name;
  };
  for (const auto& path : {Path{SoundServerKind::pulseaudio, AlsaPlugin::pulse, "PulseAudio"},
                           Path{SoundServerKind::pipewire, AlsaPlugin::pulse, "PipeWire"},
                           Path{SoundServerKind::pipewire, AlsaPlugin::pipewire,
                                "PipeWire through its own ALSA plugin"}}) {
    // The reason goes to standard error, so that standard output holds only table rows.
    if (auto reason = left_out(path.kind, path.plugin)) {
      std::cerr << path.name << " rows left out: " << *reason << "\n";
      continue;
    }
    {
      // The inner scope shuts this server down before the unrecorded one starts.
      SoundServer server(path.kind, {.plugin = path.plugin});
      output_rows(path.name, server.monitor(), server.env());
    }
    // Unrecorded: a recording would keep the sink running.
    SoundServer server(path.kind, {.record = false, .plugin = path.plugin});
    resting_row(path.name, server.env(), [&] { return stream_plays(server); });
  }
}

void idle_rows() {
  TempDir files;
  fs::path sound = files.path() / "long.mp3";
  // 12 s outlast the half second of settling and the 10 s measured below.
  write_sound(sound, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, tone(440, 12.0, 44100, 2));
  AlsaCapture capture;
  AudioDriver driver(capture.env());
  wait_until([&] { return capture.opened(); }, 10s);
  pid_t pid = driver.child().pid();

  // Playing first, as the baseline: the same process decoding and writing.
  driver.send("play " + sound.string());
  driver.wait_out("Audio starting... 🔈");
  std::this_thread::sleep_for(500ms);
  auto before = cpu_time(pid);
  auto from = Clock::now();
  std::this_thread::sleep_for(10s);
  // Nanoseconds become milliseconds, then a rate over the time that really passed: 50 ms of CPU in
  // 10,000 ms is 5 ms per second.
  double playing_per_s =
      (cpu_time(pid) - before).count() / 1e6 / Millis(Clock::now() - from).count() * 1000;

  driver.send("stop");
  // Leaves the work of stopping out of the idle figure.
  std::this_thread::sleep_for(1s);
  before = cpu_time(pid);
  from = Clock::now();
  std::this_thread::sleep_for(30s);
  auto idle_ms = (cpu_time(pid) - before).count() / 1e6;
  double idle_per_s = idle_ms / Millis(Clock::now() - from).count() * 1000;
  char total[32];
  std::snprintf(total, sizeof total, "%.3f", idle_ms);
  row("audio worker idle CPU (30 s; " + std::string(total) + " ms in all)",
      "CPU ms per second idle vs while playing", idle_per_s, playing_per_s, "ms/s");
}

void BM_DecodeMp3(benchmark::State& state) {
  TempDir files;
  fs::path sound = files.path() / "tone.mp3";
  // Written once outside the loop, so encoding is not timed; opening the file and creating the
  // decoder are, in each iteration.
  write_sound(sound, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, tone(440, 5.0, 44100, 2));
  // Room for 4096 stereo frames; read is asked for frames, not single samples.
  std::vector<float> buffer(4096 * 2);
  for (auto _ : state) {
    auto source = decode(open_for_reading(sound).value());
    std::size_t frames = 0;
    while (std::size_t n = (*source)->read(buffer.data(), 4096)) frames += n;
    benchmark::DoNotOptimize(frames);
  }
  // Counts the nominal 220,500 frames of 5 s per iteration, so the reported items per second are
  // frames per second.
  state.SetItemsProcessed(state.iterations() * 5 * 44100);
}
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brrap::test

int main(int argc, char** argv) {
  // Recognised only as the first argument; otherwise the arguments go to Google Benchmark.
  if (argc > 1 && std::strcmp(argv[1], "--table") == 0) {
    brrap::test::latency_rows();
    brrap::test::server_rows();
    brrap::test::idle_rows();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
