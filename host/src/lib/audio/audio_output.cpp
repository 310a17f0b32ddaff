#include "audio/audio_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/diagnostics.hpp"
#include "glue/alsa.hpp"
#include "glue/samplerate.hpp"

namespace brrap {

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
// Source frames decoded per step when converting the rate.
constexpr std::size_t kFeedFrames = 512;

struct DeviceFormat {
  snd_pcm_format_t sample = SND_PCM_FORMAT_S16_LE;
  unsigned rate = 0;
  unsigned channels = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t chunk = 0;
};

void map_channels(const float* in, unsigned in_channels, float* out, unsigned out_channels,
                  std::size_t frames) {
  for (std::size_t f = 0; f < frames; ++f) {
    const float* src = in + f * in_channels;
    float* dst = out + f * out_channels;
    if (in_channels == out_channels) {
      std::copy(src, src + in_channels, dst);
    } else if (in_channels == 1) {
      std::fill(dst, dst + out_channels, src[0]);
    } else if (out_channels == 1) {
      float sum = 0;
      for (unsigned c = 0; c < in_channels; ++c) sum += src[c];
      dst[0] = sum / static_cast<float>(in_channels);
    } else {
      for (unsigned c = 0; c < out_channels; ++c) dst[c] = c < in_channels ? src[c] : 0.0f;
    }
  }
}

std::string alsa_text(int err) { return snd_strerror(err); }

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
    err = snd_pcm_sw_params_set_start_threshold(pcm, sw.get(),
                                                std::min(format.period, format.buffer));
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw.get(), format.chunk);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw.get());
  if (err < 0) return Failure{alsa_text(err)};
  return format;
}

struct Device {
  alsa::PcmPtr pcm;
  DeviceFormat format;
};

Result<Device> open_device() {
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
  alsa::PcmPtr pcm(raw);
  auto format = configure(pcm.get());
  if (!format) return format.error();
  return Device{std::move(pcm), *format};
}

bool same_layout(const DeviceFormat& a, const DeviceFormat& b) {
  return a.sample == b.sample && a.rate == b.rate && a.channels == b.channels && a.chunk == b.chunk;
}

}  // namespace

namespace detail {

// A source brought to the device's rate and channel count.
class Voice {
 public:
  Voice(std::unique_ptr<SoundSource> source, const DeviceFormat& device)
      : source_(std::move(source)),
        in_channels_(static_cast<unsigned>(source_->channels())),
        out_channels_(device.channels),
        decoded_(kFeedFrames * in_channels_),
        mapped_(kFeedFrames * out_channels_) {
    if (static_cast<unsigned>(source_->sample_rate()) == device.rate) return;
    ratio_ = static_cast<double>(device.rate) / source_->sample_rate();
    int err = 0;
    resampler_.reset(src_callback_new(feed_cb, SRC_SINC_FASTEST, static_cast<int>(out_channels_),
                                      &err, this));
    if (!resampler_) unconvertible_ = true;
  }

  // Up to `frames` device frames into `out`; 0 once the source has ended.
  std::size_t pull(float* out, std::size_t frames) {
    if (unconvertible_) return 0;
    if (!resampler_) {
      std::size_t done = 0;
      while (done < frames) {
        std::size_t n = read_mapped(std::min(frames - done, kFeedFrames));
        if (n == 0) break;
        std::copy_n(mapped_.data(), n * out_channels_, out + done * out_channels_);
        done += n;
      }
      return done;
    }
    long n = src_callback_read(resampler_.get(), ratio_, static_cast<long>(frames), out);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

 private:
  static long feed_cb(void* data, float** out) noexcept {
    auto* voice = static_cast<Voice*>(data);
    std::size_t n = voice->read_mapped(kFeedFrames);
    *out = voice->mapped_.data();
    return static_cast<long>(n);
  }

  std::size_t read_mapped(std::size_t frames) {
    std::size_t n = source_->read(decoded_.data(), frames);
    map_channels(decoded_.data(), in_channels_, mapped_.data(), out_channels_, n);
    return n;
  }

  std::unique_ptr<SoundSource> source_;
  unsigned in_channels_;
  unsigned out_channels_;
  std::vector<float> decoded_;
  std::vector<float> mapped_;
  samplerate::StatePtr resampler_;
  double ratio_ = 1.0;
  bool unconvertible_ = false;
};

struct SinkCore {
  // Guarded by OutputCore::mutex.
  std::deque<std::unique_ptr<Voice>> queue;
  bool stopped = false;
};

struct OutputCore {
  alsa::PcmPtr pcm;
  DeviceFormat format;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::shared_ptr<SinkCore>> sinks;
  // A sink was stopped: whatever the device still holds must not be heard.
  bool cut_pending = false;
  bool closing = false;
  // A write failed beyond recovery; nothing more is played on this handle.
  bool lost = false;
  std::thread thread;

  void run() noexcept;

 private:
  bool has_sound() const {
    return std::any_of(sinks.begin(), sinks.end(), [](auto& sink) { return !sink->queue.empty(); });
  }
  bool mix(std::vector<float>& out, std::vector<float>& scratch);
  void encode(const std::vector<float>& mixed, std::vector<unsigned char>& bytes) const;
  Result<void> write(const std::vector<unsigned char>& bytes);
  bool reopen();
  void halt(bool& started) {
    if (started && pcm) snd_pcm_drop(pcm.get());
    started = false;
  }
};

// The device is opened anew in place, for the sound that is starting; the
// voices were made for the old one's layout, so only the same will do.
bool OutputCore::reopen() {
  // A server that came back may take only one client: the old one goes first.
  pcm.reset();
  auto device = open_device();
  if (!device || !same_layout(device->format, format)) return false;
  pcm = std::move(device->pcm);
  return true;
}

bool OutputCore::mix(std::vector<float>& out, std::vector<float>& scratch) {
  std::fill(out.begin(), out.end(), 0.0f);
  bool sounded = false;
  for (auto& sink : sinks) {
    std::size_t done = 0;
    while (done < format.chunk && !sink->queue.empty()) {
      std::size_t n = sink->queue.front()->pull(scratch.data() + done * format.channels,
                                                format.chunk - done);
      if (n == 0) {
        sink->queue.pop_front();
        continue;
      }
      done += n;
    }
    for (std::size_t i = 0; i < done * format.channels; ++i) out[i] += scratch[i];
    sounded = sounded || done > 0;
  }
  return sounded;
}

void OutputCore::encode(const std::vector<float>& mixed, std::vector<unsigned char>& bytes) const {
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
        auto value = static_cast<std::int16_t>(std::lrint(std::clamp(mixed[i], -1.0f, 1.0f) * 32767.0f));
        std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
      }
  }
}

Result<void> OutputCore::write(const std::vector<unsigned char>& bytes) {
  auto frame_bytes = bytes.size() / format.chunk;
  const unsigned char* data = bytes.data();
  snd_pcm_uframes_t left = format.chunk;
  while (left > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm.get(), data, left);
    if (n < 0) {
      // An underrun or a suspend is recovered and the write goes on.
      int err = snd_pcm_recover(pcm.get(), static_cast<int>(n), 1);
      if (err < 0) return Failure{alsa_text(err)};
      continue;
    }
    data += n * frame_bytes;
    left -= static_cast<snd_pcm_uframes_t>(n);
  }
  return {};
}

void OutputCore::run() noexcept {
  std::vector<float> mixed(format.chunk * format.channels);
  std::vector<float> scratch(mixed.size());
  std::vector<unsigned char> bytes(format.chunk * format.channels *
                                   (snd_pcm_format_physical_width(format.sample) / 8));
  bool started = false;
  // Frames written since the device was started: less than a buffer, and
  // nothing of the sound has been heard yet.
  snd_pcm_uframes_t written_since_start = 0;
  // Silence still to write after the last sound ended, so that what the
  // device holds plays out before the device is stopped.
  snd_pcm_uframes_t tail = 0;
  while (true) {
    {
      std::unique_lock lock(mutex);
      if (closing) break;
      if (cut_pending) {
        cut_pending = false;
        tail = 0;
        halt(started);
      }
      if (!has_sound() && tail == 0) {
        halt(started);
        wake.wait(lock, [&] { return closing || has_sound(); });
        continue;
      }
      bool sounded = mix(mixed, scratch);
      tail = sounded ? format.buffer : tail - std::min(tail, format.chunk);
    }
    encode(mixed, bytes);
    Result<void> written;
    if (!started) {
      // Kept open while idle, the device may have gone under us (its sound
      // server restarted): that shows here or in the first writes.
      if (int err = snd_pcm_prepare(pcm.get()); err < 0) written = Failure{alsa_text(err)};
      started = true;
      written_since_start = 0;
    }
    if (written) written = write(bytes);
    if (!written) {
      write_line(stderr, std::string(kOutputLostText) + written.error().text);
      // Nothing of the sound has been heard yet: it plays on the device
      // opened anew, so that the first sound after a restart is not lost.
      if (written_since_start < format.buffer && reopen()) written = write(bytes);
    }
    if (!written) {
      // The device is gone (unplugged, or its server ended): the sound ends
      // here, and the next sink opens the device afresh.
      std::deque<std::unique_ptr<Voice>> dropped;
      {
        std::lock_guard lock(mutex);
        lost = true;
        for (auto& sink : sinks)
          std::move(sink->queue.begin(), sink->queue.end(), std::back_inserter(dropped));
        for (auto& sink : sinks) sink->queue.clear();
        tail = 0;
      }
      continue;
    }
    written_since_start += format.chunk;
  }
  halt(started);
}

}  // namespace detail

Sink::Sink(std::shared_ptr<detail::OutputCore> output, std::shared_ptr<detail::SinkCore> core)
    : output_(std::move(output)), core_(std::move(core)) {}

Sink::~Sink() { stop(); }

void Sink::append(std::unique_ptr<SoundSource> source) {
  auto voice = std::make_unique<detail::Voice>(std::move(source), output_->format);
  {
    std::lock_guard lock(output_->mutex);
    if (core_->stopped || output_->lost || output_->closing) return;
    core_->queue.push_back(std::move(voice));
  }
  output_->wake.notify_one();
}

void Sink::stop() {
  // The voices are destroyed, and their files closed, outside the lock.
  std::deque<std::unique_ptr<detail::Voice>> closed;
  std::lock_guard lock(output_->mutex);
  if (core_->stopped) return;
  core_->stopped = true;
  closed.swap(core_->queue);
  std::erase(output_->sinks, core_);
  // Only one sink plays at a time in this program, so discarding what the
  // device holds costs no other sound anything.
  output_->cut_pending = true;
}

AudioOutput::AudioOutput(std::shared_ptr<detail::OutputCore> core) : core_(std::move(core)) {}

namespace {

Result<std::shared_ptr<detail::OutputCore>> open_core() {
  auto device = open_device();
  if (!device) return device.error();
  // Configuring leaves the device prepared, which through a sound server's
  // ALSA plugin is a stream that plays (uncorked): the server's sink would
  // never suspend. The device rests until the first sound starts it, as it
  // does after each sound.
  snd_pcm_drop(device->pcm.get());
  auto core = std::make_shared<detail::OutputCore>();
  core->pcm = std::move(device->pcm);
  core->format = device->format;
  try {
    core->thread = std::thread([raw_core = core.get()] { raw_core->run(); });
  } catch (const std::system_error& e) {
    return Failure{e.what()};
  }
  return core;
}

// Sinks may outlive the handle; they find it closing and play nothing.
void close_core(detail::OutputCore& core) {
  {
    std::lock_guard lock(core.mutex);
    core.closing = true;
  }
  core.wake.notify_all();
  if (core.thread.joinable()) core.thread.join();
  core.pcm.reset();
}

}  // namespace

Result<std::unique_ptr<AudioOutput>> AudioOutput::open_default() {
  auto core = open_core();
  if (!core) return core.error();
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(*core)));
}

AudioOutput::~AudioOutput() {
  if (core_) close_core(*core_);
}

Result<std::unique_ptr<Sink>> AudioOutput::create_sink() {
  bool lost = false;
  {
    std::lock_guard lock(core_->mutex);
    lost = core_->lost;
  }
  if (lost) {
    // The lost handle is closed first: a device that came back may take
    // only one client.
    close_core(*core_);
    auto reopened = open_core();
    if (!reopened) return reopened.error();
    core_ = std::move(*reopened);
  }
  std::lock_guard lock(core_->mutex);
  auto sink = std::make_shared<detail::SinkCore>();
  core_->sinks.push_back(sink);
  return std::unique_ptr<Sink>(new Sink(core_, std::move(sink)));
}

unsigned AudioOutput::sample_rate() const { return core_->format.rate; }
unsigned AudioOutput::channels() const { return core_->format.channels; }

namespace {

std::chrono::nanoseconds duration_of(snd_pcm_uframes_t frames, unsigned rate) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(frames * 1'000'000'000ULL / rate));
}

}  // namespace

std::chrono::nanoseconds AudioOutput::period() const {
  return duration_of(core_->format.period, core_->format.rate);
}

std::chrono::nanoseconds AudioOutput::buffer() const {
  return duration_of(core_->format.buffer, core_->format.rate);
}

}  // namespace brrap
