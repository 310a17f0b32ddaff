// Real ALSA with a capture configuration: the default device is ALSA's
// file plugin, writing into a FIFO that a pacing reader (the alsa_pacer
// helper, started with the capture and there until it goes, as a card is)
// passes on to a capture file in real time, writing silence while the
// device is stopped or closed. Each frame of the capture therefore has a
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

#include "captured_sound.hpp"
#include "servers.hpp"

namespace brrap::test {

class AlsaCapture : public Capture {
 public:
  // The device's buffer, in the pacing reader's pipe: 85 ms, enough that a
  // busy machine does not run it dry. What it holds when the device is
  // stopped is still heard (a card would drop it), as is what ALSA's file
  // plugin writes out then, one buffer of the program's: a cut shows in
  // the capture that much later than on a card.
  static constexpr unsigned kPipeBytes = 16 * 1024;
  static constexpr auto kPipeTime = std::chrono::microseconds(
      1'000'000LL * kPipeBytes / (CapturedSound::kRate * CapturedSound::kChannels * 2));

  AlsaCapture();
  ~AlsaCapture() override;
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  // For a child process that opens the default device.
  EnvChanges env() const;
  // For this process: later opens of the default device use the capture.
  void apply_to_current_process() const;

  // Whether the pacing reader is ready: the device is there to be opened.
  bool opened() const override;
  // Whether a program has the device open now (the reader aside).
  bool device_open() const;
  CapturedSound read() const override;

  // Faults of the device, made for real. The pacing reader is the far end
  // of the device: gone for a moment, the device's writes fail as those of
  // a sound server that restarted, and the next open finds it there again
  // (`opened()` tells when); stopped, the device stalls. Each answers
  // whether there was a reader.
  bool kill_reader() const;
  bool pause_reader() const;
  bool resume_reader() const;
  // Whether the pipe holds all it can, so that the program's next write to
  // the device waits: with the reader paused, the device has stalled.
  bool device_stalled() const;
  // A USB headset pulled out: the device's writes fail, and the
  // configuration (read again by the next open) names a card that is not
  // there. Plugged back in, the next open finds the device again.
  void unplug();
  void plug_in();

 private:
  void write_config(const std::string& text) const;

  TempDir dir_;
  std::filesystem::path config_;
  std::filesystem::path fifo_;
  std::filesystem::path capture_;
  std::filesystem::path stamp_;
  std::string plugged_config_;
  std::optional<ChildProcess> reader_;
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
