#include "audio/audio_device.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "audio/audio_output.hpp"

namespace brrap::detail {

namespace {

constexpr unsigned kPreferredRate = 48000;
constexpr unsigned kPreferredChannels = 2;
constexpr snd_pcm_uframes_t kPreferredPeriod = 1024;
// About 170 ms: enough that a busy machine does not let the device run
// dry, and no cost to a stop, which drops whatever is queued.
constexpr snd_pcm_uframes_t kPeriodsPerBuffer = 8;
// The output thread writes a quarter period at a time, so that a stop is
// honoured soon even while the device's buffer is full.
constexpr snd_pcm_uframes_t kChunksPerPeriod = 4;

// alsa-lib writes its own complaints to standard error; ours are the only
// diagnostic lines the program writes, so its are dropped.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) noexcept {}

Result<DeviceFormat> configure(snd_pcm_t* pcm) {
  auto hw = alsa::make_hw_params();
  if (!hw) return Failure{alsa_text(-ENOMEM)};
  DeviceFormat format;
  int err = snd_pcm_hw_params_any(pcm, hw.get());
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) return Failure{alsa_text(err)};
  err = -EINVAL;
  for (auto sample : {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE}) {
    if (snd_pcm_hw_params_test_format(pcm, hw.get(), sample) == 0) {
      err = snd_pcm_hw_params_set_format(pcm, hw.get(), sample);
      format.sample = sample;
      break;
    }
  }
  if (err < 0) return Failure{alsa_text(err)};
  format.channels = kPreferredChannels;
  format.rate = kPreferredRate;
  format.period = kPreferredPeriod;
  format.buffer = kPreferredPeriod * kPeriodsPerBuffer;
  int dir = 0;
  err = snd_pcm_hw_params_set_channels_near(pcm, hw.get(), &format.channels);
  if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw.get(), &format.rate, &dir);
  if (err >= 0) err = snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &format.period, &dir);
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &format.buffer);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw.get());
  if (err >= 0) err = snd_pcm_hw_params_get_period_size(hw.get(), &format.period, &dir);
  if (err >= 0) err = snd_pcm_hw_params_get_buffer_size(hw.get(), &format.buffer);
  if (err < 0) return Failure{alsa_text(err)};
  format.chunk = std::max<snd_pcm_uframes_t>(format.period / kChunksPerPeriod, 16);

  auto sw = alsa::make_sw_params();
  if (!sw) return Failure{alsa_text(-ENOMEM)};
  err = snd_pcm_sw_params_current(pcm, sw.get());
  if (err >= 0)
    err = snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), std::min(format.period, format.buffer));
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw.get(), format.chunk);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw.get());
  if (err < 0) return Failure{alsa_text(err)};
  return format;
}

}  // namespace

std::string alsa_text(int err) { return snd_strerror(err); }

namespace {

Result<alsa::PcmPtr> open_default_pcm() {
  snd_lib_error_set_handler(ignore_alsa_message);
  snd_pcm_t* raw = nullptr;
  // alsa-lib reads its configuration again when it has changed, and finds
  // the cards anew at every open: a device plugged in since is seen here.
  int err = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    // A sound server's hook decides the default device when the
    // configuration is read, by whether the server answers; a server that
    // starts later is seen only by a configuration read anew.
    snd_config_update_free_global();
    return Failure{err == -ENOENT ? kNoDeviceText : alsa_text(err)};
  }
  return alsa::PcmPtr(raw);
}

}  // namespace

Result<void> find_device() {
  auto pcm = open_default_pcm();
  if (!pcm) return pcm.error();
  return {};
}

Result<Device> open_device() {
  auto opened = open_default_pcm();
  if (!opened) return opened.error();
  alsa::PcmPtr pcm = std::move(*opened);
  auto format = configure(pcm.get());
  if (!format) return format.error();
  return Device{std::move(pcm), *format};
}

bool same_layout(const DeviceFormat& a, const DeviceFormat& b) {
  return a.sample == b.sample && a.rate == b.rate && a.channels == b.channels && a.chunk == b.chunk;
}

void encode_samples(const DeviceFormat& format, const std::vector<float>& mixed,
                    std::vector<unsigned char>& bytes) {
  switch (format.sample) {
    case SND_PCM_FORMAT_FLOAT_LE:
      std::memcpy(bytes.data(), mixed.data(), mixed.size() * sizeof(float));
      break;
    case SND_PCM_FORMAT_S32_LE:
      for (std::size_t i = 0; i < mixed.size(); ++i) {
        auto value = static_cast<std::int32_t>(
            std::lrint(std::clamp(static_cast<double>(mixed[i]), -1.0, 1.0) * 2147483647.0));
        std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
      }
      break;
    default:
      for (std::size_t i = 0; i < mixed.size(); ++i) {
        auto value =
            static_cast<std::int16_t>(std::lrint(std::clamp(mixed[i], -1.0f, 1.0f) * 32767.0f));
        std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
      }
  }
}

Result<void> write_chunk(snd_pcm_t* pcm, const DeviceFormat& format,
                         const std::vector<unsigned char>& bytes) {
  auto frame_bytes = bytes.size() / format.chunk;
  const unsigned char* data = bytes.data();
  snd_pcm_uframes_t left = format.chunk;
  while (left > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, left);
    if (n < 0) {
      // An underrun or a suspend is recovered and the write goes on.
      int err = snd_pcm_recover(pcm, static_cast<int>(n), 1);
      if (err < 0) return Failure{alsa_text(err)};
      continue;
    }
    data += n * frame_bytes;
    left -= static_cast<snd_pcm_uframes_t>(n);
  }
  return {};
}

}  // namespace brrap::detail
