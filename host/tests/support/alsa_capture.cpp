#include "alsa_capture.hpp"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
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
      fifo_(dir_.path() / "device.fifo"),
      capture_(dir_.path() / "capture.raw"),
      stamp_(dir_.path() / "capture.start") {
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed for the capture");
  // Two bytes a sample: at the 48000 Hz and 2 channels written below, 192000 bytes a second. The
  // constants and the configuration text have to agree, or the pace would not fit the sound.
  unsigned bytes_per_second = CapturedSound::kRate * CapturedSound::kChannels * 2;
  fs::create_directories(dir_.path() / "reader");
  reader_.emplace(
      std::vector<std::string>{std::string(BRRAP_TEST_HELPERS_DIR) + "/alsa_pacer", fifo_.string(),
                               capture_.string(), stamp_.string(), std::to_string(bytes_per_second),
                               "4", std::to_string(kPipeBytes)},
      EnvChanges{}, dir_.path() / "reader");
  // The plug layer fixes what reaches the pacer, whatever the client asks.
  plugged_config_ = std::string(
      "pcm.brrap_capture_file {\n"
      "  type file\n"
      "  slave.pcm { type null }\n"
      "  file \"" +
      fifo_.string() +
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
  if (!wait_until([&] { return opened(); }, 20s))
    throw std::runtime_error("the capture's pacing reader did not start: " + reader_->err());
}

// Runs before the members are destroyed, so the reader is stopped while the directory with its
// pipe still exists.
AlsaCapture::~AlsaCapture() { reader_->stop(); }

void AlsaCapture::write_config(const std::string& text) const {
  // Replaced whole, so that an open in between reads one or the other.
  fs::path next = config_.string() + ".next";
  // Written beside the real file, since a rename replaces its target in one step only within one
  // file system.
  write_text(next, text);
  fs::rename(next, config_);
}

// Looks through every process's open descriptors for a link to the pipe. Processes that end
// meanwhile or may not be inspected are passed over.
bool AlsaCapture::device_open() const {
  std::error_code ignored;
  for (const auto& process : fs::directory_iterator("/proc", ignored)) {
    std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The reader holds the pipe open itself and would count as a client.
    if (std::stoi(name) == reader_->pid()) continue;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", ignored))
      if (fs::read_symlink(fd.path(), ignored) == fifo_) return true;
  }
  return false;
}

// Sends SIGUSR1, not SIGKILL. The result says that the signal was sent, not that the reader has
// acted on it.
bool AlsaCapture::kill_reader() const { return ::kill(reader_->pid(), SIGUSR1) == 0; }
// A stopped reader keeps its end open, so a client's writes fill the pipe and then stall instead
// of breaking.
bool AlsaCapture::pause_reader() const { return ::kill(reader_->pid(), SIGSTOP) == 0; }
bool AlsaCapture::resume_reader() const { return ::kill(reader_->pid(), SIGCONT) == 0; }

bool AlsaCapture::device_stalled() const {
  // A reader of the FIFO for a moment, that counts and reads nothing; the
  // pacing reader holds it open all the while, so the device sees no change.
  int fifo = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo < 0) return false;
  int held = 0;
  bool counted = ::ioctl(fifo, FIONREAD, &held) == 0;
  ::close(fifo);
  // The last page may be part full: a write that does not fit waits all the same.
  return counted && static_cast<long>(held) > static_cast<long>(kPipeBytes) - 4096;
}

// The configuration changes first, so a client that loses the pipe and opens the default device
// again already meets the missing card.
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
  // The stamp is read as nanoseconds on Clock; text without a number gives 0, the clock's epoch.
  sound.start = Clock::time_point(std::chrono::nanoseconds(std::atoll(stamp.c_str())));
  std::string bytes = read_file(capture_);
  // Keeps whole frames only: with 2 channels, 1003 bytes give 501 samples, cut to 500, and the
  // last 3 bytes are left out.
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
