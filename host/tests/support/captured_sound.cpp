/*
 * Turns frame numbers into times and back, and searches captured samples for sound. The waiting
 * methods read the growing capture again and again until a condition holds or a time limit passes,
 * then answer from the last copy read. Frame ranges are half open, and a frame number stays
 * meaningful from one read to the next only while the capture keeps its start and just grows.
 */
#include "captured_sound.hpp"

#include <algorithm>
#include <cstdlib>

#include "servers.hpp"

namespace brrap::test {

Clock::time_point CapturedSound::time_of(std::size_t frame) const {
  return start + std::chrono::nanoseconds(static_cast<std::int64_t>(frame) * 1'000'000'000 / kRate);
}

// Times before the start give 0, and times past the end give frames(), one beyond the last frame,
// so a search from there finds nothing.
std::size_t CapturedSound::frame_at(Clock::time_point time) const {
  if (time <= start) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time - start).count();
  return std::min<std::size_t>(static_cast<std::size_t>(ns * kRate / 1'000'000'000), frames());
}

// The caller must keep frame below frames(), as nothing is checked here. A sample of exactly 64 in
// size still counts as silence.
bool CapturedSound::sounds(std::size_t frame, std::optional<unsigned> channel) const {
  for (unsigned c = 0; c < kChannels; ++c) {
    if (channel && c != *channel) continue;
    if (std::abs(samples[frame * kChannels + c]) > kSilenceLimit) return true;
  }
  return false;
}

std::optional<std::size_t> CapturedSound::first_sound(std::size_t from, std::size_t to,
                                                      std::optional<unsigned> channel) const {
  for (std::size_t f = from; f < std::min(to, frames()); ++f)
    if (sounds(f, channel)) return f;
  return std::nullopt;
}

std::optional<std::size_t> CapturedSound::last_sound(std::size_t from, std::size_t to,
                                                     std::optional<unsigned> channel) const {
  // f stands one past the frame tested, so the unsigned counter stops at from without wrapping
  // below zero.
  for (std::size_t f = std::min(to, frames()); f > from; --f)
    if (sounds(f - 1, channel)) return f - 1;
  return std::nullopt;
}

Clock::duration CapturedSound::stalled(std::size_t from, std::size_t to) const {
  std::size_t frames = 0;
  for (auto [first, count] : stalls) {
    // Only the overlap counts: a stall of 50 frames at 100, asked about in [120, 400), adds 150 -
    // 120 = 30 frames, or 625 microseconds.
    auto begin = std::max(first, from), end = std::min(first + count, to);
    if (begin < end) frames += end - begin;
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 / kRate);
}

int CapturedSound::peak(std::size_t from, std::size_t to, std::optional<unsigned> channel) const {
  int peak = 0;
  for (std::size_t f = from; f < std::min(to, frames()); ++f)
    for (unsigned c = 0; c < kChannels; ++c)
      if (!channel || c == *channel) peak = std::max(peak, std::abs(int{samples[f * kChannels + c]}));
  return peak;
}

CapturedSound Capture::heard_until(Clock::time_point time) const {
  CapturedSound heard;
  wait_until(
      [&] {
        if (!opened()) return false;
        heard = read();
        // The check for frames comes first because frames() - 1 would wrap on an empty capture.
        return heard.frames() > 0 && heard.time_of(heard.frames() - 1) >= time;
      },
      20s);
  return heard;
}

std::optional<std::size_t> Capture::first_sound_after(Clock::time_point time,
                                                      std::optional<unsigned> channel) const {
  std::optional<std::size_t> found;
  wait_until(
      [&] {
        if (!opened()) return false;
        auto heard = read();
        found = heard.first_sound(heard.frame_at(time), heard.frames(), channel);
        return found.has_value();
      },
      10s);
  return found;
}

std::optional<std::size_t> Capture::heard_for(Clock::time_point time, std::chrono::milliseconds length,
                                              std::optional<unsigned> channel) const {
  auto start = first_sound_after(time, channel);
  if (!start) return std::nullopt;
  auto heard = heard_until(read().time_of(*start) + length);
  // heard_until also returns when its time runs out, with a short or empty capture, so the length
  // is checked again here.
  if (heard.frames() == 0 || heard.time_of(heard.frames() - 1) < heard.time_of(*start) + length)
    return std::nullopt;
  return start;
}

}  // namespace brrap::test
