#include "app/program_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "base/backoff.hpp"
#include "base/diagnostics.hpp"
#include "base/quoted_path.hpp"

namespace brrap {

namespace {

constexpr int kStoppingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Shared with the signal handler: the program's process while one runs,
// and the stopping signal the watch was sent.
std::atomic<pid_t> watched{0};
std::atomic<int> asked_to_stop{0};

void pass_on(int signal) noexcept {
  asked_to_stop = signal;
  if (pid_t program = watched; program > 0) kill(program, signal);
}

void set_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : kStoppingSignals) sigaction(signal, &action, nullptr);
}

sigset_t stopping_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStoppingSignals) sigaddset(&set, signal);
  return set;
}

bool is_stopping(int signal) {
  for (int stopping : kStoppingSignals)
    if (signal == stopping) return true;
  return false;
}

// Sleeps the wait out unless a stopping signal comes; false when one came
// (before the wait too).
bool wait_out(std::chrono::seconds wait, const sigset_t& stopping) {
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stopping, &before);
  const timespec timeout{static_cast<time_t>(wait.count()), 0};
  int signal = 0;
  if (!asked_to_stop) {
    while ((signal = sigtimedwait(&stopping, nullptr, &timeout)) < 0 && errno == EINTR) {
    }
  }
  if (signal > 0) asked_to_stop = signal;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return !asked_to_stop;
}

// What reaches the program's standard error from elsewhere than its own
// lines: the engine's processes (the page's, the sandbox's D-Bus proxy),
// which write a peer's words as GLib's default writer has them, and a
// library's raw writes. They come through a pipe, and the watch writes
// each of their lines as one of its own, marked as theirs and in the form
// that keeps it one line, so that none can pass for the program's.
class Relay {
 public:
  // A pipe, where the kernel can tell the watch of the program's ending
  // beside it (a pidfd); none where it cannot, and standard error is then
  // left as it is.
  static std::optional<Relay> make() {
    int probe = pidfd_of(getpid());
    if (probe < 0) return std::nullopt;
    close(probe);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    // The watch's end only: a writer must never lose a line to a full pipe.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return Relay(ends[0], ends[1]);
  }

  static int pidfd_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

  // In the program: the pipe becomes its standard error, which whatever it
  // starts inherits; its own lines keep the watch's standard error.
  void hand_over() {
    int own = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (own >= 0) {
      if (std::FILE* stream = fdopen(own, "w")) own_failure_stream() = stream;
    }
    dup2(write_end_, STDERR_FILENO);
    close(read_end_);
    close(write_end_);
  }

  // Sleeps until the program has ended, relaying what comes meanwhile.
  void relay_until_ended(pid_t program) {
    int ended = pidfd_of(program);
    if (ended < 0) return;
    for (;;) {
      pollfd ready[2] = {{read_end_, POLLIN, 0}, {ended, POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready[0].revents & POLLIN) drain();
      if (ready[1].revents) break;
    }
    close(ended);
    drain();
  }

  void drain() {
    char buffer[4096];
    for (;;) {
      ssize_t got = read(read_end_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      take(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }

  // Where the program runs unwatched.
  void close_ends() {
    close(read_end_);
    close(write_end_);
  }

  // What is left of a line without its end.
  void finish() {
    drain();
    relay_line(partial_);
    partial_.clear();
  }

 private:
  Relay(int read_end, int write_end) : read_end_(read_end), write_end_(write_end) {}

  void take(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        relay_line(partial_);
        partial_.clear();
        continue;
      }
      partial_ += c;
      // A line without end is shown in pieces rather than held for ever.
      if (partial_.size() >= kShownBytes) {
        relay_line(partial_);
        partial_.clear();
      }
    }
  }

  static void relay_line(std::string_view line) {
    if (line.empty()) return;
    try {
      write_line(stderr, "Engine: " + text_for_line(line));
    } catch (...) {
      report_caught("relaying a line");
    }
  }

  int read_end_, write_end_;
  std::string partial_;
};

}  // namespace

std::optional<Ending> watch_over_program() {
  Backoff backoff;
  auto relay = Relay::make();
  // Every way out of the watch writes what the pipe still holds first.
  auto ended = [&](Ending ending) {
    if (relay) relay->finish();
    return std::optional<Ending>(ending);
  };
  const sigset_t stopping = stopping_set();
  sigset_t before;
  set_handlers(pass_on);
  for (bool first = true;; first = false) {
    // Held back over the fork, so that a stopping signal that comes now
    // reaches the program once the watch knows it.
    sigprocmask(SIG_BLOCK, &stopping, &before);
    pid_t program = fork();
    if (program == 0) {
      set_handlers(SIG_DFL);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      if (relay) relay->hand_over();
      return std::nullopt;
    }
    if (program < 0) {
      const std::string reason = std::strerror(errno);
      set_handlers(SIG_DFL);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      if (first) {
        // Unwatched, with its standard error as it was.
        if (relay) relay->close_ends();
        return std::nullopt;
      }
      write_line(stderr, "Brrap cannot be started again: " + reason);
      return ended({.status = 1});
    }
    watched = program;
    if (int signal = asked_to_stop) kill(program, signal);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    if (relay) relay->relay_until_ended(program);
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    watched = 0;
    if (WIFEXITED(status)) return ended({.status = WEXITSTATUS(status)});
    const int signal = WTERMSIG(status);
    if (is_stopping(signal)) return ended({.signal = signal});
    if (int asked = asked_to_stop) return ended({.signal = asked});

    auto wait = backoff.after_failure(Backoff::Clock::now());
    const char* name = sigabbrev_np(signal);
    std::string line = "Brrap ended by SIG" + std::string(name ? name : std::to_string(signal)) + " (" +
                       strsignal(signal) + "); starting it again";
    write_line(stderr, wait.count() == 0 ? line : line + " in " + std::to_string(wait.count()) + " s");
    if (!wait_out(wait, stopping)) return ended({.signal = asked_to_stop});
  }
}

}  // namespace brrap
