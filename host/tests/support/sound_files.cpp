/*
 * Synthesises sine tones as interleaved float frames and writes such sounds to disk through
 * libsndfile in whatever format the caller names.
 */
#include "sound_files.hpp"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "glue/sndfile.hpp"

namespace brrap::test {

Sound tone(double hertz, double seconds, int rate, int channels,
           std::function<float(int channel, double t)> level) {
  Sound sound{rate, channels, {}};
  auto frames = static_cast<std::size_t>(seconds * rate);
  sound.samples.resize(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    // Taken from the frame index instead of summed step by step, so that rounding errors do not
    // build up over a long tone.
    double t = static_cast<double>(f) / rate;
    auto value = static_cast<float>(std::sin(2 * std::numbers::pi * hertz * t));
    for (int c = 0; c < channels; ++c)
      sound.samples[f * channels + c] = value * (level ? level(c, t) : 0.5f);
  }
  return sound;
}

void write_sound(const std::filesystem::path& path, int format, const Sound& sound) {
  SF_INFO info{};
  info.samplerate = sound.rate;
  info.channels = sound.channels;
  info.format = format;
  sndfile::FilePtr file(sf_open(path.c_str(), SFM_WRITE, &info));
  // A failed open leaves no handle to ask, so the error text is fetched with a null one.
  if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  sf_count_t frames = static_cast<sf_count_t>(sound.samples.size() / sound.channels);
  if (sf_writef_float(file.get(), sound.samples.data(), frames) != frames)
    throw std::runtime_error("short write to " + path.string());
}

}  // namespace brrap::test
