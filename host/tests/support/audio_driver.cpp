/*
 * Runs the audio_driver helper as a child and talks to it over two one-way paths. Commands go in
 * as lines through a FIFO; answers come back as lines in the child's output, which the waits poll
 * and count. The constructor makes the FIFO, starts the child and opens the write end, in that
 * order, and closing that end is what ends the commands.
 */
#include "audio_driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>
#include <stdexcept>

namespace brrap::test {

int count_lines(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  int count = 0;
  for (std::string each; std::getline(in, each);) count += each == line;
  return count;
}

AudioDriver::AudioDriver(const EnvChanges& env) : fifo_(dir_.path() / "commands") {
  // A driver that dies must fail the test, not kill it.
  signal(SIGPIPE, SIG_IGN);
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  child_.emplace(
      std::vector<std::string>{std::string(BRRAP_TEST_HELPERS_DIR) + "/audio_driver", fifo_.string()},
      env, dir_.path());
  // Opening for writing without blocking fails until the driver has opened
  // its end; a driver that never does fails the test instead of hanging it.
  wait_until(
      [&] {
        fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0 || !child_->running();
      },
      std::chrono::seconds(10));
  if (fd_ < 0) throw std::runtime_error("the audio driver did not start");
  // Back to blocking, so that a full pipe makes send() wait instead of failing.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

AudioDriver::~AudioDriver() {
  // Tests whether there is a status, not its value: an exit with 1 also counts as ended.
  if (!finish(std::chrono::seconds(5))) child_->stop();
}

std::optional<int> AudioDriver::finish(std::chrono::milliseconds timeout) {
  // Leaves -1 behind, so the destructor can call this again after a test has done so.
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  return child_->wait_exit(timeout);
}

Clock::time_point AudioDriver::send(const std::string& command) {
  std::string line = command + "\n";
  // Taken before the write, so the driver cannot have read the command earlier than this.
  auto at = Clock::now();
  if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("the audio driver is gone");
  return at;
}

bool AudioDriver::wait_out(const std::string& line, int count,
                           std::chrono::milliseconds timeout) const {
  // Counts from the start of the output: waiting for a second occurrence needs a count of 2, not
  // another wait for 1.
  return wait_until([&] { return count_lines(out(), line) >= count; }, timeout);
}

bool AudioDriver::wait_err(const std::string& line, int count,
                           std::chrono::milliseconds timeout) const {
  return wait_until([&] { return count_lines(err(), line) >= count; }, timeout);
}

}  // namespace brrap::test
