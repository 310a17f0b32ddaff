/*
 * Runs a private PulseAudio or PipeWire server for a test and records what its null sink plays.
 * The SoundServer constructor writes the ALSA and client configuration; start() launches the
 * daemons, polls until they answer, and then attaches a MonitorCapture. There parecord writes raw
 * frames into a FIFO, a receiver thread places them on the machine's clock, and read() copies them
 * out under the mutex both sides share. Clients get env() and the daemons server_env(); a daemon
 * that does not become ready ends in fail(), which gathers the logs before it stops the rest.
 */
#include "sound_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace brrap::test {

namespace fs = std::filesystem;

namespace {

// Each wait_ready() gets this much anew: a PipeWire start with recording waits four times, so its
// waits alone can add up to 80 s.
constexpr auto kStartTimeout = 20s;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Walks back one newline for each line asked for. A final newline counts as one, so the last 2 of
// "a\nb\nc\n" give "\nc\n"; a text with fewer newlines comes back whole.
std::string tail_of(const std::string& text, std::size_t lines) {
  std::size_t at = text.size();
  while (lines-- > 0 && at > 0) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at);
}

}  // namespace

std::string name_of(SoundServerKind kind) {
  return kind == SoundServerKind::pulseaudio ? "PulseAudio" : "PipeWire";
}

std::optional<std::filesystem::path> pipewire_alsa_plugin() {
  const std::string library = "alsa-lib/libasound_module_pcm_pipewire.so";
  // The package's own, in the multiarch folder of whatever machine this is.
  std::error_code ignored;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception, so the search goes on to the unpacked copy.
  for (const auto& dir : fs::directory_iterator("/usr/lib", ignored))
    if (fs::exists(dir.path() / library)) return dir.path() / library;
  fs::path unpacked = fs::path(source_dir()) / ".deps" / "pipewire-alsa" / "root" / "usr" / "lib";
  for (const auto& dir : fs::directory_iterator(unpacked, ignored))
    if (fs::exists(dir.path() / library)) return dir.path() / library;
  return std::nullopt;
}

std::optional<std::string> left_out(SoundServerKind kind, AlsaPlugin plugin) {
  if (auto reason = left_out(kind)) return reason;
  if (plugin == AlsaPlugin::pipewire && kind != SoundServerKind::pipewire)
    return "PipeWire's ALSA plugin reaches PipeWire only";
  return std::nullopt;
}

// Both kinds need pactl and parecord, and the pulse plugin for ALSA. The first package found left
// out gives the reason.
std::optional<std::string> left_out(SoundServerKind kind) {
  std::vector<std::string> packages{"pulseaudio-utils", "libasound2-plugins"};
  if (kind == SoundServerKind::pulseaudio)
    packages.push_back("pulseaudio");
  else
    packages.insert(packages.end(), {"pipewire", "pipewire-pulse", "wireplumber"});
  for (const auto& package : packages)
    if (auto reason = left_out_by_setup(package)) return reason;
  return std::nullopt;
}

// The order matters: the FIFO must have its reading end open before parecord opens it for writing,
// or that open would block, and the thread starts last because it uses the descriptor at once.
MonitorCapture::MonitorCapture(const EnvChanges& env, const fs::path& dir, int latency_ms)
    : fifo_(dir / "monitor.fifo") {
  // A FIFO from an earlier start() lies at the same path, and mkfifo fails on a name that exists.
  fs::remove(fifo_);
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Opened without waiting for the writer, so that a recorder that never
  // starts fails the test instead of hanging it.
  fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open the monitor's FIFO");
  // receive() cuts the bytes into frames and times them by CapturedSound's channels and rate, so
  // the format asked for here must agree with those.
  std::vector<std::string> argv{"parecord",
                                "--raw",
                                "--format=s16le",
                                "--rate=48000",
                                "--channels=2",
                                "--latency-msec=" + std::to_string(latency_ms),
                                std::string("--device=") + kNullSinkName + ".monitor",
                                fifo_.string()};
  recorder_.emplace(argv, env, dir);
  receiver_ = std::thread([this] { receive(); });
}

// The thread sees done_ within a few milliseconds, as its poll is short. The descriptor is closed
// after the join, so the thread never reads from a closed or reused number.
MonitorCapture::~MonitorCapture() {
  done_ = true;
  receiver_.join();
  recorder_->stop();
  close(fd_);
}

void MonitorCapture::receive() {
  constexpr std::size_t kFrameBytes = CapturedSound::kChannels * sizeof(std::int16_t);
  // Pieces come a little late and unevenly; a pause longer than this is
  // the server not sending, and is silence.
  constexpr auto kPause = 30ms;
  std::vector<char> buffer(64 * 1024);
  // With 4-byte frames, a read of 10 bytes yields 2 frames and leaves 2 bytes, which move to the
  // front of the buffer; the next read continues behind them.
  std::size_t pending = 0;  // bytes of a frame split between two reads
  auto last_piece = Clock::now();
  while (!done_) {
    // The 5 ms limit lets the loop notice done_ and fill a pause even when nothing arrives.
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, 5);
    ssize_t n = ::read(fd_, buffer.data() + pending, buffer.size() - pending);
    // Once the recorder has gone, the FIFO reads as ended without waiting.
    if (n <= 0 && (p.revents & POLLHUP)) std::this_thread::sleep_for(5ms);
    auto now = Clock::now();
    // Taken after the poll and the read, so that opened() and read() never wait for the recorder.
    std::lock_guard lock(mutex_);
    if (n > 0) {
      std::size_t bytes = pending + static_cast<std::size_t>(n);
      std::size_t frames = bytes / kFrameBytes;
      // The first piece ended now, so the capture began its length earlier: 480 frames at 48000 a
      // second put the start 10 ms back.
      if (!start_)
        start_ = now - std::chrono::nanoseconds(frames * 1'000'000'000LL / CapturedSound::kRate);
      // The piece ends now: whatever the capture lacks before it was silence.
      auto due = static_cast<std::size_t>((now - *start_) / 1ns * CapturedSound::kRate / 1'000'000'000);
      std::size_t have = samples_.size() / CapturedSound::kChannels;
      // With 4800 frames due, 4000 held and 480 arriving, silence fills up to 4320 and the piece
      // then ends at 4800. A piece that comes early is appended without a gap, and nothing is
      // dropped.
      if (due > have + frames) fill_silence(due - frames);
      const auto* data = reinterpret_cast<const std::int16_t*>(buffer.data());
      samples_.insert(samples_.end(), data, data + frames * CapturedSound::kChannels);
      pending = bytes - frames * kFrameBytes;
      // memmove, as source and target are the same place when the read did not complete a frame.
      std::memmove(buffer.data(), buffer.data() + frames * kFrameBytes, pending);
      last_piece = now;
    } else if (start_ && now - last_piece > kPause) {
      // Silence stops 30 ms short of now, leaving room for a piece still on its way. If sound
      // ended at 100 ms and it is now 140 ms, the capture is filled to 110 ms, which is 5280
      // frames at 48000 a second.
      auto due = static_cast<std::size_t>((now - kPause - *start_) / 1ns * CapturedSound::kRate /
                                          1'000'000'000);
      fill_silence(due);
    }
  }
}

// `frames` is the total length to reach, not an amount to add; the caller holds mutex_. A stall is
// its first frame and its length: (4800, 480) ends at 5280, so filling on to 5520 turns it into
// (4800, 720).
void MonitorCapture::fill_silence(std::size_t frames) {
  std::size_t have = samples_.size() / CapturedSound::kChannels;
  if (frames <= have) return;
  // A pause that goes on is filled piece by piece: one stall.
  if (!stalls_.empty() && stalls_.back().first + stalls_.back().second == have)
    stalls_.back().second += frames - have;
  else
    stalls_.emplace_back(have, frames - have);
  samples_.resize(frames * CapturedSound::kChannels, 0);
}

// True from the first bytes received, not from the recorder's launch; start() waits for this.
bool MonitorCapture::opened() const {
  std::lock_guard lock(mutex_);
  return start_.has_value();
}

CapturedSound MonitorCapture::read() const {
  CapturedSound sound;
  std::lock_guard lock(mutex_);
  // Before the first piece there is no start yet, so the empty capture is dated now.
  sound.start = start_.value_or(Clock::now());
  sound.samples = samples_;
  sound.stalls = stalls_;
  return sound;
}

SoundServer::SoundServer(SoundServerKind kind, SoundServerOptions options)
    : kind_(kind),
      record_(options.record),
      extra_env_(options.env),
      runtime_(dir_.path() / "runtime"),
      logs_(dir_.path() / "logs"),
      alsa_config_(dir_.path() / "asound.conf") {
  for (const auto& dir : {runtime_, logs_}) fs::create_directories(dir);
  // Mode 0700, as the XDG rules ask of a runtime directory.
  fs::permissions(runtime_, fs::perms::owner_all);
  write_text(dir_.path() / "client.conf", "autospawn = no\n");
  if (options.plugin == AlsaPlugin::pipewire) {
    // What pipewire-alsa's own configuration gives a desktop, with the
    // plugin named where it lies.
    auto plugin = pipewire_alsa_plugin();
    if (!plugin)
      throw std::runtime_error(
          "PipeWire's ALSA plugin is neither installed nor unpacked into .deps/ by set-up "
          "(`make deps-test` unpacks it where pipewire-alsa cannot be installed)");
    write_text(alsa_config_, "pcm_type.pipewire { lib \"" + plugin->string() +
                                 "\" }\n"
                                 "pcm.!default { type pipewire }\n");
  } else {
    write_pulse_config();
  }
  // Made once and kept through stop() and start(), so a restarted server finds the same bus.
  if (kind_ == SoundServerKind::pipewire) bus_.emplace();
  if (options.start_now) start();
}

// Two files work together: the hook in asound.conf loads server-default.conf, which makes pulse
// the default, when it finds a server answering.
void SoundServer::write_pulse_config() {
  write_text(dir_.path() / "server-default.conf",
             "pcm.!default { type pulse }\n"
             "ctl.!default { type pulse }\n");
  // The sound server's hook as a desktop has it, and nothing else: with no
  // server answering there is no default device at all, as on a machine
  // whose only output is the server.
  write_text(alsa_config_,
             "hook_func.pulse_load_if_running {\n"
             "  lib \"libasound_module_conf_pulse.so\"\n"
             "  func \"conf_pulse_hook_load_if_running\"\n"
             "}\n"
             "@hooks [\n"
             "  {\n"
             "    func pulse_load_if_running\n"
             "    files [ \"" +
                 (dir_.path() / "server-default.conf").string() +
                 "\" ]\n"
                 "    errors false\n"
                 "  }\n"
                 "]\n");
}

// Ends the daemons while the bus and the directories they use still exist, as members are
// destroyed after this body.
SoundServer::~SoundServer() { stop(); }

// The paths are fixed at construction, so a client given this environment before start() or across
// a restart still finds the server.
EnvChanges SoundServer::env() const {
  return {{"XDG_RUNTIME_DIR", runtime_.string()},
          {"PULSE_SERVER", "unix:" + (runtime_ / "pulse" / "native").string()},
          {"PULSE_CLIENTCONFIG", (dir_.path() / "client.conf").string()},
          {"PULSE_COOKIE", (profile_.home() / "cookie").string()},
          {"PIPEWIRE_RUNTIME_DIR", runtime_.string()},
          {"ALSA_CONFIG_PATH", alsa_config_.string()}};
}

// Later entries win: the profile over env(), then the removals, and extra_env_ over them all.
// Without a bus of its own the server gets no session bus address, rather than inheriting this
// process's.
EnvChanges SoundServer::server_env() const {
  EnvChanges env = this->env();
  for (const auto& [key, value] : profile_.env()) env[key] = value;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_ ? std::optional(bus_->address()) : std::nullopt;
  env["DISPLAY"] = std::nullopt;
  env["PULSE_SERVER"] = std::nullopt;
  for (const auto& [key, value] : extra_env_) env[key] = value;
  return env;
}

// The logs are read before stop(), which discards the processes and the recorder they come from.
void SoundServer::fail(const std::string& reason) {
  std::string logs;
  for (auto& [name, process] : processes_)
    logs += "\n--- " + name + ":\n" + tail_of(process->err() + process->out(), 15);
  if (monitor_) logs += "\n--- parecord:\n" + tail_of(monitor_->log(), 15);
  stop();
  throw std::runtime_error(name_of(kind_) + " could not start: " + reason + logs);
}

void SoundServer::start_process(const std::string& name, std::vector<std::string> argv) {
  processes_.emplace_back(name, std::make_unique<ChildProcess>(std::move(argv), server_env(), logs_));
}

// A daemon that has ended also ends the polling, so a crash is reported at once instead of after
// the timeout. The loop below then tells that case from real readiness.
void SoundServer::wait_ready(const std::string& what, const std::function<bool()>& ready) {
  bool done = wait_until(
      [&] {
        for (auto& [name, process] : processes_)
          if (!process->running()) return true;
        return ready();
      },
      kStartTimeout, 50ms);
  for (auto& [name, process] : processes_) {
    if (process->running()) continue;
    int status = process->wait_exit(0ms).value_or(-1);
    fail(name + " exited with status " + std::to_string(status) +
         (status == 127 ? " (is it installed? `make deps` installs it)" : ""));
  }
  if (!done) fail("no " + what + " within " + std::to_string(kStartTimeout.count()) + " s");
}

void SoundServer::start() {
  if (running()) return;
  auto has_sink = [&] {
    TempDir out;
    ChildProcess pactl({"pactl", "list", "short", "sinks"}, env(), out.path());
    return pactl.wait_exit(5s) == 0 && pactl.out().find(kNullSinkName) != std::string::npos;
  };
  auto answers = [&] { return run({"pactl", "info"}, 5s) == 0; };
  std::string sink_args = std::string("sink_name=") + kNullSinkName + " rate=48000 channels=2";
  if (kind_ == SoundServerKind::pulseaudio) {
    // -n skips the default script, so the two modules named here are what the server loads.
    // Staying in the foreground keeps the pid the one stop() signals, and logging to stderr gives
    // fail() something to show.
    start_process("pulseaudio",
                  {"pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
                   "--realtime=no", "--high-priority=no", "--log-target=stderr",
                   "--load=module-native-protocol-unix auth-anonymous=1",
                   "--load=module-null-sink " + sink_args});
    wait_ready("null sink", has_sink);
  } else {
    start_process("pipewire", {"pipewire"});
    wait_ready("PipeWire socket", [&] { return fs::exists(runtime_ / "pipewire-0"); });
    // Both are clients of PipeWire, so its socket has to exist first; the sink in turn is loaded
    // through pipewire-pulse, once that answers.
    start_process("wireplumber", {"wireplumber"});
    start_process("pipewire-pulse", {"pipewire-pulse"});
    wait_ready("pulse socket", answers);
    if (run({"pactl", "load-module", "module-null-sink", sink_args}) != 0)
      fail("pactl could not load the null sink");
    wait_ready("null sink", has_sink);
    run({"pactl", "set-default-sink", kNullSinkName});
  }
  // The recording asks for a low latency, which the sink then keeps too,
  // as a sound card's would for any client that asks. Without one,
  // PulseAudio's null sink renders up to 2 s ahead while nobody asks, and
  // the next client of any kind (aplay too) is heard up to 2 s late; and
  // PipeWire's monitor sends in bursts a second apart.
  if (!record_) return;
  monitor_ = std::make_unique<MonitorCapture>(env(), logs_, 5);
  // parecord is not among processes_, so if it ends early this waits its full time; fail() then
  // adds its log, as monitor_ is already set.
  wait_ready("recording of the null sink's monitor", [&] { return monitor_->opened(); });
}

// The recording ends before its server does. Clearing processes_ makes running() false, so start()
// works again; until then monitor() has nothing to refer to.
void SoundServer::stop() {
  monitor_.reset();
  // The server first, then its helpers, each gone before the next starts.
  for (auto& [name, process] : processes_) process->stop();
  processes_.clear();
}

// A client that fails, runs over 20 s or prints nothing gives the same empty string.
std::string SoundServer::output_of(const std::vector<std::string>& argv) const {
  TempDir out;
  EnvChanges env = this->env();
  env["LC_ALL"] = "C";
  ChildProcess client(argv, env, out.path());
  auto status = client.wait_exit(20s);
  if (!status) client.stop();
  return status == 0 ? client.out() : std::string();
}

// Answers -1 when the time is up, which no exit status can be; the client is then stopped.
int SoundServer::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  TempDir out;
  ChildProcess client(argv, env(), out.path());
  auto status = client.wait_exit(timeout);
  if (!status) client.stop();
  return status.value_or(-1);
}

}  // namespace brrap::test
