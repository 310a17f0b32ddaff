// Stands where a sound card would be for tests: ALSA's file plugin writes
// the device's samples into a FIFO, and this reads them and passes them on
// to a capture file at the device's real-time byte rate. When nothing
// arrives (the device is stopped, or closed) it writes silence, so that a
// byte's offset in the capture file tells when it was heard: offset / rate
// after the time in the stamp file. It holds the FIFO for as long as it
// runs, as a card is there whether a program has it open or not, and the
// FIFO keeps its small size across the program's opens.
//
// SIGUSR1 takes the far end away for a moment, as a sound server that
// restarts does: the program's writes fail, and its next open finds the
// device there again; the stamp goes meanwhile.
//
// Usage: alsa_pacer DEVICE_FIFO CAPTURE_FILE STAMP_FILE BYTES_PER_SECOND FRAME_BYTES PIPE_BYTES
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

volatile std::sig_atomic_t lose_requested = 0;

void lose_cb(int) { lose_requested = 1; }

// Read and write, so that the FIFO never reads as ended and opening it
// waits for no writer; small, so that the pipe holds no more time than a
// card's buffer would.
int open_device(const char* fifo, int pipe_bytes) {
  int fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
  return fd;
}

void write_stamp(const char* path, std::int64_t start) {
  std::string tmp = std::string(path) + ".tmp";
  if (FILE* stamp = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(stamp, "%lld\n", static_cast<long long>(start));
    std::fclose(stamp);
    std::rename(tmp.c_str(), path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const char* fifo = argv[1];
  const char* stamp = argv[3];
  const std::int64_t rate = std::atoll(argv[4]);
  const std::int64_t frame = std::atoll(argv[5]);
  // ALSA's null plugin takes samples as fast as they come, so the pipe is
  // the only buffer that holds time, as a card's does.
  const int kPipeBytes = std::atoi(argv[6]);
  struct sigaction lose {};
  lose.sa_handler = lose_cb;
  sigaction(SIGUSR1, &lose, nullptr);
  int device = open_device(fifo, kPipeBytes);
  if (device < 0) return 1;
  int capture = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (capture < 0) return 1;

  const std::int64_t start = now_ns();
  write_stamp(stamp, start);

  // A brief gap between two writes of the device is jitter, not silence:
  // while samples flow, up to this much may be owed before silence fills
  // in. Once nothing has come for a few ticks the device is taken as
  // stopped and the capture keeps up with the clock exactly, so that the
  // first sound after a pause is placed where it was heard.
  const std::int64_t max_lag = rate * 5 / 1000 / frame * frame;
  const int stopped_after_ticks = 3;
  int empty_ticks = stopped_after_ticks;
  const std::int64_t tick_ns = 1'000'000;
  std::vector<char> buffer(64 * 1024);
  const std::vector<char> zeros(64 * 1024, 0);
  std::int64_t written = 0;
  for (std::int64_t tick = 1;; ++tick) {
    timespec wake{};
    std::int64_t at = start + tick * tick_ns;
    wake.tv_sec = at / 1'000'000'000;
    wake.tv_nsec = at % 1'000'000'000;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    if (lose_requested) {
      // The last reader gone, the writer's next write fails; a moment later
      // the device is back, for the program's next open.
      lose_requested = 0;
      std::remove(stamp);
      close(device);
      timespec gone{0, 300'000'000};
      nanosleep(&gone, nullptr);
      device = open_device(fifo, kPipeBytes);
      if (device < 0) return 1;
      write_stamp(stamp, start);
    }
    std::int64_t target = (now_ns() - start) * rate / 1'000'000'000 / frame * frame;
    std::int64_t owed = target - written;
    bool got = false;
    while (owed > 0) {
      ssize_t n = read(device, buffer.data(), std::min<std::int64_t>(owed, buffer.size()));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return 1;
      }
      if (!write_all(capture, buffer.data(), static_cast<std::size_t>(n))) return 1;
      written += n;
      owed -= n;
      got = true;
    }
    empty_ticks = got ? 0 : empty_ticks + 1;
    const std::int64_t lag = empty_ticks >= stopped_after_ticks ? 0 : max_lag;
    while (owed > lag) {
      std::int64_t n = std::min<std::int64_t>(owed - lag, zeros.size()) / frame * frame;
      if (n == 0) break;
      if (!write_all(capture, zeros.data(), static_cast<std::size_t>(n))) return 1;
      written += n;
      owed -= n;
    }
  }
}
