#include "alsa_capture.hpp"

#include <alsa/asoundlib.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace brrap::test {

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

}  // namespace

AlsaCapture::AlsaCapture()
    : config_(dir_.path() / "capture.conf"),
      capture_(dir_.path() / "capture.raw"),
      stamp_(dir_.path() / "capture.start") {
  std::string pacer = std::string(BRRAP_TEST_HELPERS_DIR) + "/alsa_pacer";
  unsigned bytes_per_second = CapturedSound::kRate * CapturedSound::kChannels * 2;
  // The plug layer fixes what reaches the pacer, whatever the client asks.
  plugged_config_ = std::string(
      "pcm.brrap_capture_file {\n"
      "  type file\n"
      "  slave.pcm { type null }\n"
      "  file \"|exec '" +
      pacer + "' '" + capture_.string() + "' '" + stamp_.string() + "' " +
      std::to_string(bytes_per_second) + " 4 " + std::to_string(kPipeBytes) +
      "\"\n"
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
  write_config(plugged_config_);
}

void AlsaCapture::write_config(const std::string& text) const {
  // Replaced whole, so that an open in between reads one or the other.
  fs::path next = config_.string() + ".next";
  write_text(next, text);
  fs::rename(next, config_);
}

std::optional<pid_t> AlsaCapture::reader_pid() const {
  // The reader is the only process whose first argument is our capture.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    auto end = cmdline.find('\0');
    if (end == std::string::npos || !cmdline.substr(0, end).ends_with("/alsa_pacer")) continue;
    auto arg_end = cmdline.find('\0', end + 1);
    if (cmdline.substr(end + 1, arg_end - end - 1) == capture_.string()) return std::stoi(name);
  }
  return std::nullopt;
}

namespace {

bool signal_reader(std::optional<pid_t> pid, int signo) { return pid && ::kill(*pid, signo) == 0; }

}  // namespace

bool AlsaCapture::kill_reader() const {
  auto pid = reader_pid();
  if (!signal_reader(pid, SIGKILL)) return false;
  // Its capture stays readable; the stamp goes, so that `opened()` tells
  // of the next reader.
  fs::remove(stamp_);
  return true;
}

bool AlsaCapture::pause_reader() const { return signal_reader(reader_pid(), SIGSTOP); }
bool AlsaCapture::resume_reader() const { return signal_reader(reader_pid(), SIGCONT); }

void AlsaCapture::unplug() {
  write_config(
      "pcm.!default {\n"
      "  type hw\n"
      "  card \"BrrapHeadset\"\n"
      "}\n");
  kill_reader();
}

void AlsaCapture::plug_in() { write_config(plugged_config_); }

EnvChanges AlsaCapture::env() const {
  // Ours alone: the system's configuration loads every file in
  // /etc/alsa/conf.d, and the sound servers' files there make the default
  // device theirs whenever a server answers.
  return {{"ALSA_CONFIG_PATH", config_.string()}};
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
