// Real ALSA with a capture configuration: the default device is ALSA's
// file plugin, piped into a pacing reader (the alsa_pacer helper) that
// passes the samples on to a capture file in real time and writes silence
// while the device is stopped. Each frame of the capture therefore has a
// time: when it was heard.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "servers.hpp"

namespace brrap::test {

using Clock = std::chrono::steady_clock;

// Samples that count as sound rather than silence (about -54 dBFS).
inline constexpr int kSilenceLimit = 64;

// What the device played up to one moment: interleaved S16 stereo frames
// at 48 kHz, the first heard at `start`.
struct CapturedSound {
  static constexpr unsigned kRate = 48000;
  static constexpr unsigned kChannels = 2;

  std::vector<std::int16_t> samples;
  Clock::time_point start;

  std::size_t frames() const { return samples.size() / kChannels; }
  Clock::time_point time_of(std::size_t frame) const;
  // The frame heard at `time`, clamped to what was captured.
  std::size_t frame_at(Clock::time_point time) const;
  // A channel index, or every channel when empty.
  bool sounds(std::size_t frame, std::optional<unsigned> channel = std::nullopt) const;
  std::optional<std::size_t> first_sound(std::size_t from, std::size_t to,
                                         std::optional<unsigned> channel = std::nullopt) const;
  std::optional<std::size_t> last_sound(std::size_t from, std::size_t to,
                                        std::optional<unsigned> channel = std::nullopt) const;
  // The largest absolute sample in [from, to).
  int peak(std::size_t from, std::size_t to, std::optional<unsigned> channel = std::nullopt) const;
};

class AlsaCapture {
 public:
  AlsaCapture();
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  // For a child process that opens the default device.
  EnvChanges env() const;
  // For this process: later opens of the default device use the capture.
  void apply_to_current_process() const;

  // Whether the device has been opened and the pacing reader is ready.
  // Wait for it before the first sound: samples written earlier fill the
  // pipe before the reader can make it small, and every later sound is
  // heard that much late.
  bool opened() const;
  CapturedSound read() const;
  // Waits until the capture reaches `time` and answers it.
  CapturedSound heard_until(Clock::time_point time) const;
  // Waits until some sound has been heard at or after `time`.
  std::optional<std::size_t> first_sound_after(Clock::time_point time,
                                               std::optional<unsigned> channel = std::nullopt) const;

  // Faults of the device, made for real. The pacing reader is the far end
  // of the device: killed, the device's writes fail as those of a sound
  // server that ended; stopped, the device stalls. Each answers whether
  // there was a reader.
  bool kill_reader() const;
  bool reader_running() const { return reader_pid().has_value(); }
  bool pause_reader() const;
  bool resume_reader() const;
  // A USB headset pulled out: the reader is gone, and the configuration
  // (read again by the next open) names a card that is not there. Plugged
  // back in, the next open starts a new reader, whose capture starts
  // afresh; `opened()` tells when it is ready.
  void unplug();
  void plug_in();

 private:
  std::optional<pid_t> reader_pid() const;
  void write_config(const std::string& text) const;

  TempDir dir_;
  std::filesystem::path config_;
  std::filesystem::path capture_;
  std::filesystem::path stamp_;
  std::string plugged_config_;
};

// A configuration in which the system has no default device at all.
class NoAlsaDevice {
 public:
  NoAlsaDevice();
  EnvChanges env() const;

 private:
  TempDir dir_;
  std::filesystem::path config_;
};

}  // namespace brrap::test
