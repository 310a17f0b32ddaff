// Stands where a sound card would be for tests: ALSA's file plugin pipes
// the device's samples into it, and it passes them on to a capture file at
// the device's real-time byte rate. When nothing arrives (the device is
// stopped) it writes silence, so that a byte's offset in the capture file
// tells when it was heard: offset / rate after the time in the stamp file.
//
// Usage: alsa_pacer CAPTURE_FILE STAMP_FILE BYTES_PER_SECOND FRAME_BYTES PIPE_BYTES
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::int64_t rate = std::atoll(argv[3]);
  const std::int64_t frame = std::atoll(argv[4]);
  // ALSA's null plugin takes samples as fast as they come, so the pipe is
  // the only buffer that holds time, as a card's does.
  const int kPipeBytes = std::atoi(argv[5]);
  bool pipe_small = fcntl(0, F_SETPIPE_SZ, kPipeBytes) >= 0;
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  int capture = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (capture < 0) return 1;

  const std::int64_t start = now_ns();
  {
    std::string stamp_tmp = std::string(argv[2]) + ".tmp";
    FILE* stamp = std::fopen(stamp_tmp.c_str(), "w");
    if (!stamp) return 1;
    std::fprintf(stamp, "%lld\n", static_cast<long long>(start));
    std::fclose(stamp);
    std::rename(stamp_tmp.c_str(), argv[2]);
  }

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
    if (!pipe_small) pipe_small = fcntl(0, F_SETPIPE_SZ, kPipeBytes) >= 0;
    std::int64_t target = (now_ns() - start) * rate / 1'000'000'000 / frame * frame;
    std::int64_t owed = target - written;
    bool got = false;
    while (owed > 0) {
      ssize_t n = read(0, buffer.data(), std::min<std::int64_t>(owed, buffer.size()));
      if (n == 0) return 0;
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
