// Sound files made by the tests themselves, with libsndfile.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace brrap::test {

// Interleaved float frames.
struct Sound {
  int rate = 48000;
  int channels = 2;
  std::vector<float> samples;
};

// `seconds` of a sine at `hertz`; `level(channel, t)` sets each channel's
// amplitude over time (constant 0.5 when empty).
Sound tone(double hertz, double seconds, int rate = 48000, int channels = 2,
           std::function<float(int channel, double t)> level = {});

// Writes the sound in a libsndfile format (SF_FORMAT_WAV | SF_FORMAT_PCM_16,
// ...); throws when libsndfile cannot.
void write_sound(const std::filesystem::path& path, int format, const Sound& sound);

}  // namespace brrap::test
