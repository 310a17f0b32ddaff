// Our playback layer over ALSA: the default device, and sinks that play
// sound sources on it. One output thread decodes, converts and mixes as the
// device asks for samples; while nothing plays it sleeps and the device is
// closed, so that the card, or a sound server's sink, rests. Each sound
// opens the device anew, and is heard on whatever the default device is
// then (a sound server restarted, a headset plugged in).
#pragma once

#include <chrono>
#include <memory>

#include "audio/audio_decoder.hpp"
#include "base/result.hpp"

namespace brrap {

inline constexpr const char* kNoDeviceText = "NoDevice";
// Written on standard error, with the device's error, when a sound ends
// because the device failed under it.
inline constexpr const char* kOutputLostText = "Audio output lost: ";

namespace detail {
struct OutputCore;
struct SinkCore;
}  // namespace detail

// One playback voice at full volume: plays the sources appended to it one
// after another. Destroying it stops it.
class Sink {
 public:
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Starts at once if nothing else is queued on this sink.
  void append(std::unique_ptr<SoundSource> source);
  // Silences the sink within one device period and closes its sources.
  void stop();

 private:
  friend class AudioOutput;
  Sink(std::shared_ptr<detail::OutputCore> output, std::shared_ptr<detail::SinkCore> core);

  std::shared_ptr<detail::OutputCore> output_;
  std::shared_ptr<detail::SinkCore> core_;
};

class AudioOutput {
 public:
  // Fails with "NoDevice" when the system has no default device at all.
  // The device is only tried here; the first sink opens it.
  static Result<std::unique_ptr<AudioOutput>> open_default();
  // Stops every sink, ends the output thread and closes the device.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the device when it is closed, and fails as opening it does
  // (e.g. "NoDevice" while it is unplugged).
  Result<std::unique_ptr<Sink>> create_sink();

  // Of the device as the last sink opened it; 0 before the first.
  unsigned sample_rate() const;
  unsigned channels() const;
  std::chrono::nanoseconds period() const;
  // How much the device holds when full.
  std::chrono::nanoseconds buffer() const;

 private:
  explicit AudioOutput(std::shared_ptr<detail::OutputCore> core);
  std::shared_ptr<detail::OutputCore> core_;
};

}  // namespace brrap
