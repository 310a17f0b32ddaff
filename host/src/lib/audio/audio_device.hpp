// The ALSA side of the output: opening and configuring the default device,
// the samples in the device's format, and writes that recover from an
// underrun or a suspend. Used by the output loop alone.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "glue/alsa.hpp"

namespace brrap::detail {

struct DeviceFormat {
  snd_pcm_format_t sample = SND_PCM_FORMAT_S16_LE;
  unsigned rate = 0;
  unsigned channels = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  // What the output loop writes at a time.
  snd_pcm_uframes_t chunk = 0;
};

struct Device {
  alsa::PcmPtr pcm;
  DeviceFormat format;
};

std::string alsa_text(int err);

// The default device, configured and prepared; fails with "NoDevice" when
// the system has none.
Result<Device> open_device();

// Whether the default device opens, failing as `open_device` does; it is
// closed again at once, unconfigured.
Result<void> find_device();

// Whether what was made for one device's layout plays on the other.
bool same_layout(const DeviceFormat& a, const DeviceFormat& b);

// `mixed` (interleaved floats, one chunk) in the device's sample format.
void encode_samples(const DeviceFormat& format, const std::vector<float>& mixed,
                    std::vector<unsigned char>& bytes);

// One chunk of encoded samples, recovering from an underrun or a suspend;
// fails when the device cannot go on.
Result<void> write_chunk(snd_pcm_t* pcm, const DeviceFormat& format,
                         const std::vector<unsigned char>& bytes);

}  // namespace brrap::detail
