// Real sound servers for tests, as a desktop runs them, each in a runtime
// directory of its own: PulseAudio with a null sink, or PipeWire with
// pipewire-pulse and WirePlumber and a null sink made through them. ALSA's
// default device reaches the server through the pulse plugin, in a private
// ALSA configuration that makes it the server's only while a server answers,
// as the sound servers' own hook does on a desktop; or, on PipeWire, through
// PipeWire's own ALSA plugin, as on a GNOME desktop. What reaches the null
// sink is recorded from its monitor with parecord.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "captured_sound.hpp"
#include "servers.hpp"

namespace brrap::test {

enum class SoundServerKind { pulseaudio, pipewire };

// How ALSA's default device reaches the server.
enum class AlsaPlugin { pulse, pipewire };

// PipeWire's own ALSA plugin (libasound_module_pcm_pipewire.so): the
// installed package's, or where pipewire-alsa cannot be installed (it
// conflicts with pulseaudio) the copy set-up unpacked from the package into
// the checkout; none when neither is there.
std::optional<std::filesystem::path> pipewire_alsa_plugin();

// The server's null sink, its default.
inline constexpr const char* kNullSinkName = "brrap_null";

std::string name_of(SoundServerKind kind);
// Why this kind of server cannot run here: set-up left out a package it
// needs (pulseaudio on a PipeWire desktop). Tests skip with the reason.
std::optional<std::string> left_out(SoundServerKind kind);
// Why a server cannot be reached through `plugin` here.
std::optional<std::string> left_out(SoundServerKind kind, AlsaPlugin plugin);
// For GoogleTest's messages.
inline void PrintTo(SoundServerKind kind, std::ostream* out) { *out << name_of(kind); }

// parecord on the null sink's monitor. Each piece that comes is placed in
// the capture at the moment it came, and a pause in what comes is filled
// with silence: a sound server's clock need not keep to the machine's (a
// busy machine slows PipeWire's dummy driver), and the capture's times are
// the machine's, as play_sound's are.
class MonitorCapture : public Capture {
 public:
  // The recording asks the server for `latency_ms`; the sink's own latency
  // follows it down.
  MonitorCapture(const EnvChanges& env, const std::filesystem::path& dir, int latency_ms);
  ~MonitorCapture() override;
  MonitorCapture(const MonitorCapture&) = delete;
  MonitorCapture& operator=(const MonitorCapture&) = delete;

  bool opened() const override;
  CapturedSound read() const override;
  std::string log() const { return recorder_->err(); }

 private:
  void receive();
  // Silence up to `frames`, where the server sent nothing.
  void fill_silence(std::size_t frames);

  std::filesystem::path fifo_;
  int fd_ = -1;
  std::optional<ChildProcess> recorder_;
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::vector<std::pair<std::size_t, std::size_t>> stalls_;
  std::optional<Clock::time_point> start_;
  std::atomic<bool> done_ = false;
  std::thread receiver_;
};

struct SoundServerOptions {
  // Otherwise not started yet: a program can be there first.
  bool start_now = true;
  // Whether the null sink's monitor is recorded. A recording keeps the sink
  // running, so a test of whether the sink rests goes without one.
  bool record = true;
  // PipeWire's own plugin only with PipeWire; it must be there.
  AlsaPlugin plugin = AlsaPlugin::pulse;
  // More environment for the servers (a desktop's system bus).
  EnvChanges env = {};
};

class SoundServer {
 public:
  explicit SoundServer(SoundServerKind kind, SoundServerOptions options = {});
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  SoundServerKind kind() const { return kind_; }
  // For a client: the server's runtime directory and the ALSA
  // configuration that reaches it. A client never spawns a server of its
  // own.
  EnvChanges env() const;
  // Starts the server with its null sink, and the monitor's recording;
  // throws with the reason (and the server's log) when it cannot.
  void start();
  // Ends the server, as a restart or a crash does; the recording ends too.
  void stop();
  bool running() const { return !processes_.empty(); }
  // The recording since the last start.
  const MonitorCapture& monitor() const { return *monitor_; }
  // Runs a client such as aplay or pactl in env(); answers its exit status.
  int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 20s) const;
  // What such a client writes on standard output, in the C locale (pactl
  // translates its labels); empty when it fails.
  std::string output_of(const std::vector<std::string>& argv) const;

 private:
  // The sound servers' hook, as their packages install it.
  void write_pulse_config();
  void start_process(const std::string& name, std::vector<std::string> argv);
  void wait_ready(const std::string& what, const std::function<bool()>& ready);
  [[noreturn]] void fail(const std::string& reason);
  EnvChanges server_env() const;

  SoundServerKind kind_;
  bool record_;
  EnvChanges extra_env_;
  TempDir dir_;
  Profile profile_;
  std::filesystem::path runtime_, logs_, alsa_config_;
  std::optional<SessionBus> bus_;
  std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> processes_;
  std::unique_ptr<MonitorCapture> monitor_;
};

}  // namespace brrap::test
