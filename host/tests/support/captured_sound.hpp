// What a test hears: the samples that reached a device or a sound server's
// sink, each with the time it was heard.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
  // Where the source sent nothing for a while and the capture filled in
  // silence (first frame, frames): a sound server the machine does not run
  // in time. Sound that was due there is heard after it, late by the stall.
  std::vector<std::pair<std::size_t, std::size_t>> stalls;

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
  // How long the source stalled in [from, to).
  Clock::duration stalled(std::size_t from, std::size_t to) const;
  // The largest absolute sample in [from, to).
  int peak(std::size_t from, std::size_t to, std::optional<unsigned> channel = std::nullopt) const;
};

// A capture that grows in real time as the sound is heard.
class Capture {
 public:
  virtual ~Capture() = default;
  // Whether the capture is ready: its start is known and it grows.
  virtual bool opened() const = 0;
  virtual CapturedSound read() const = 0;
  // Waits until the capture reaches `time` and answers it.
  CapturedSound heard_until(std::chrono::steady_clock::time_point time) const;
  // Waits until some sound has been heard at or after `time`.
  std::optional<std::size_t> first_sound_after(std::chrono::steady_clock::time_point time,
                                               std::optional<unsigned> channel = std::nullopt) const;
  // Waits until the first sound at or after `time` has been heard for
  // `length`, and answers where it began: a test that cuts, changes or
  // replaces a playing sound knows it was playing by then.
  std::optional<std::size_t> heard_for(std::chrono::steady_clock::time_point time,
                                       std::chrono::milliseconds length,
                                       std::optional<unsigned> channel = std::nullopt) const;
};

}  // namespace brrap::test
