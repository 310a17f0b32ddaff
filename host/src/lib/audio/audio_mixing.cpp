/*
 * Turns queued sources into one chunk of interleaved floats in the device's layout. For each sink,
 * mix pulls from the front voice, which reads its source, maps the channels and, where the rates
 * differ, resamples. A pull of 0 frames is the sole sign that a voice has ended, and failures are
 * reported the same way.
 */
#include "audio/audio_mixing.hpp"

#include <algorithm>

#include "base/diagnostics.hpp"

namespace brrap::detail {

namespace {

// Source frames decoded per step when converting the rate.
constexpr std::size_t kFeedFrames = 512;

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
      // Going from 6 channels to 2 keeps the first two and drops the rest; from 2 to 4 leaves the
      // last two silent.
      for (unsigned c = 0; c < out_channels; ++c) dst[c] = c < in_channels ? src[c] : 0.0f;
    }
  }
}

}  // namespace

// The initialisers rely on the members' declaration order: source_ is set before its channel count
// is read, and both counts before the buffers are sized.
Voice::Voice(std::unique_ptr<SoundSource> source, const DeviceFormat& device)
    : source_(std::move(source)),
      in_channels_(static_cast<unsigned>(source_->channels())),
      out_channels_(device.channels),
      decoded_(kFeedFrames * in_channels_),
      mapped_(kFeedFrames * out_channels_) {
  if (static_cast<unsigned>(source_->sample_rate()) == device.rate) return;
  // Output rate over input rate: 44100 Hz played at 48000 Hz gives about 1.088.
  ratio_ = static_cast<double>(device.rate) / source_->sample_rate();
  int err = 0;
  // The converter keeps this pointer for feed_cb, so a voice must stay at one address. It runs
  // after channel mapping, hence the device's channel count.
  resampler_.reset(
      src_callback_new(feed_cb, SRC_SINC_FASTEST, static_cast<int>(out_channels_), &err, this));
  if (!resampler_) unconvertible_ = true;
}

std::size_t Voice::pull(float* out, std::size_t frames) {
  if (unconvertible_) return 0;
  if (!resampler_) {
    std::size_t done = 0;
    while (done < frames) {
      // Capped because decoded_ and mapped_ hold only kFeedFrames frames.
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

// What a source throws ends it here, as its end would.
long Voice::feed_cb(void* data, float** out) noexcept {
  auto* voice = static_cast<Voice*>(data);
  *out = voice->mapped_.data();
  // An exception must not unwind through the C library that calls this; 0 tells it the input has
  // ended.
  try {
    return static_cast<long>(voice->read_mapped(kFeedFrames));
  } catch (...) {
    report_caught("reading a sound");
    return 0;
  }
}

std::size_t Voice::read_mapped(std::size_t frames) {
  std::size_t n = source_->read(decoded_.data(), frames);
  map_channels(decoded_.data(), in_channels_, mapped_.data(), out_channels_, n);
  return n;
}

bool mix(std::vector<std::shared_ptr<SinkCore>>& sinks, const DeviceFormat& format,
         std::vector<float>& out, std::vector<float>& scratch) {
  std::fill(out.begin(), out.end(), 0.0f);
  bool sounded = false;
  for (auto& sink : sinks) {
    std::size_t done = 0;
    while (done < format.chunk && !sink->queue.empty()) {
      std::size_t n =
          sink->queue.front()->pull(scratch.data() + done * format.channels, format.chunk - done);
      // A short pull does not end a voice. With a chunk of 256, a voice giving 100 and then 0 is
      // popped, and the next one fills the remaining 156 without a gap.
      if (n == 0) {
        sink->queue.pop_front();
        continue;
      }
      done += n;
    }
    // Only the frames pulled are added, since scratch still holds older samples beyond them. Sums
    // may exceed 1.0; encode_samples clamps them for the integer formats.
    for (std::size_t i = 0; i < done * format.channels; ++i) out[i] += scratch[i];
    sounded = sounded || done > 0;
  }
  return sounded;
}

}  // namespace brrap::detail
