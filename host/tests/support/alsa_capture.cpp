#include "alsa_capture.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace brrap::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemConfig = "/usr/share/alsa/alsa.conf";

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

}  // namespace

Clock::time_point CapturedSound::time_of(std::size_t frame) const {
  return start + std::chrono::nanoseconds(static_cast<std::int64_t>(frame) * 1'000'000'000 / kRate);
}

std::size_t CapturedSound::frame_at(Clock::time_point time) const {
  if (time <= start) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time - start).count();
  return std::min<std::size_t>(static_cast<std::size_t>(ns * kRate / 1'000'000'000), frames());
}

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
  for (std::size_t f = std::min(to, frames()); f > from; --f)
    if (sounds(f - 1, channel)) return f - 1;
  return std::nullopt;
}

int CapturedSound::peak(std::size_t from, std::size_t to, std::optional<unsigned> channel) const {
  int peak = 0;
  for (std::size_t f = from; f < std::min(to, frames()); ++f)
    for (unsigned c = 0; c < kChannels; ++c)
      if (!channel || c == *channel) peak = std::max(peak, std::abs(int{samples[f * kChannels + c]}));
  return peak;
}

AlsaCapture::AlsaCapture()
    : config_(dir_.path() / "capture.conf"),
      capture_(dir_.path() / "capture.raw"),
      stamp_(dir_.path() / "capture.start") {
  std::string pacer = std::string(BRRAP_TEST_HELPERS_DIR) + "/alsa_pacer";
  unsigned bytes_per_second = CapturedSound::kRate * CapturedSound::kChannels * 2;
  // The plug layer fixes what reaches the pacer, whatever the client asks.
  write_text(config_, "pcm.brrap_capture_file {\n"
                      "  type file\n"
                      "  slave.pcm \"null\"\n"
                      "  file \"|exec '" + pacer + "' '" + capture_.string() + "' '" +
                          stamp_.string() + "' " + std::to_string(bytes_per_second) + " 4\"\n"
                      "  format \"raw\"\n"
                      "}\n"
                      "pcm.!default {\n"
                      "  type plug\n"
                      "  slave {\n"
                      "    pcm \"brrap_capture_file\"\n"
                      "    format S16_LE\n"
                      "    rate 48000\n"
                      "    channels 2\n"
                      "  }\n"
                      "}\n");
}

EnvChanges AlsaCapture::env() const {
  return {{"ALSA_CONFIG_PATH", std::string(kSystemConfig) + ":" + config_.string()}};
}

void AlsaCapture::apply_to_current_process() const {
  setenv("ALSA_CONFIG_PATH", env().at("ALSA_CONFIG_PATH")->c_str(), 1);
  // ALSA keeps the configuration it read first; make it read ours.
  snd_config_update_free_global();
}

bool AlsaCapture::opened() const { return fs::exists(stamp_); }

CapturedSound AlsaCapture::read() const {
  CapturedSound sound;
  std::string stamp = read_file(stamp_);
  sound.start = Clock::time_point(std::chrono::nanoseconds(std::atoll(stamp.c_str())));
  std::string bytes = read_file(capture_);
  sound.samples.resize(bytes.size() / sizeof(std::int16_t) / CapturedSound::kChannels *
                       CapturedSound::kChannels);
  std::copy_n(bytes.data(), sound.samples.size() * sizeof(std::int16_t),
              reinterpret_cast<char*>(sound.samples.data()));
  return sound;
}

NoAlsaDevice::NoAlsaDevice() : config_(dir_.path() / "empty.conf") {
  write_text(config_, "# No device is defined here, not even the default one.\n");
}

EnvChanges NoAlsaDevice::env() const { return {{"ALSA_CONFIG_PATH", config_.string()}}; }

}  // namespace brrap::test
