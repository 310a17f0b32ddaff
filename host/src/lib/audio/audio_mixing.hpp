// Voices and mixing: each source brought to the device's rate and channel
// count, and the sinks' voices summed into one chunk. Used by the output
// loop alone, under its lock.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "audio/audio_decoder.hpp"
#include "audio/audio_device.hpp"
#include "glue/samplerate.hpp"

namespace brrap::detail {

// A source brought to the device's rate and channel count.
class Voice {
 public:
  Voice(std::unique_ptr<SoundSource> source, const DeviceFormat& device);

  // Up to `frames` device frames into `out`; 0 once the source has ended.
  std::size_t pull(float* out, std::size_t frames);

 private:
  static long feed_cb(void* data, float** out) noexcept;
  std::size_t read_mapped(std::size_t frames);

  std::unique_ptr<SoundSource> source_;
  unsigned in_channels_;
  unsigned out_channels_;
  std::vector<float> decoded_;
  std::vector<float> mapped_;
  samplerate::StatePtr resampler_;
  double ratio_ = 1.0;
  bool unconvertible_ = false;
};

// What one sink plays: its voices, one after another.
struct SinkCore {
  std::deque<std::unique_ptr<Voice>> queue;
  bool stopped = false;
  // Made, and no source appended yet: the device stays open for it.
  bool fresh = true;
};

// One chunk of every sink's voices summed into `out`, popping the voices
// that end; `scratch` is as large as `out`. False when nothing sounded.
bool mix(std::vector<std::shared_ptr<SinkCore>>& sinks, const DeviceFormat& format,
         std::vector<float>& out, std::vector<float>& scratch);

}  // namespace brrap::detail
