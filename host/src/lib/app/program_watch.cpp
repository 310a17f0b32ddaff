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
#include "base/diagnostic_line.hpp"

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

// Starts in a row that crashed before their page ever loaded, after which
// the watch takes the page for one that cannot start (a sandbox that fails
// in this session) and ends: starting it again would only crash again.
constexpr int kStartsThatNeverLoaded = 4;

// The program's end of the pipe that tells the watch its page loaded; -1
// once told, or in a program that runs unwatched.
int page_started_end = -1;

// The watch's end: whether the program that has just ended told it.
bool told_page_started(int read_end) {
  char byte = 0;
  ssize_t got;
  while ((got = read(read_end, &byte, 1)) < 0 && errno == EINTR) {
  }
  return got == 1;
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

  // The latest line relayed, in its one-line form: what the engine said
  // last, often why the program ended. Cleared for a new start.
  const std::string& last_line() const { return last_line_; }
  void forget_last_line() { last_line_.clear(); }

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

  void relay_line(std::string_view line) {
    if (line.empty()) return;
    try {
      last_line_ = text_for_line(line);
      write_line(stderr, "Engine: " + last_line_);
    } catch (...) {
      report_caught("relaying a line");
    }
  }

  int read_end_, write_end_;
  std::string partial_;
  std::string last_line_;
};

}  // namespace

void tell_watch_the_page_started() noexcept {
  if (page_started_end < 0) return;
  const char byte = 1;
  while (write(page_started_end, &byte, 1) < 0 && errno == EINTR) {
  }
  close(page_started_end);
  page_started_end = -1;
}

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
  int never_loaded = 0;
  for (bool first = true;; first = false) {
    // Nothing but the program's own write reaches it; the engine's
    // processes do not inherit it.
    int started[2] = {-1, -1};
    if (pipe2(started, O_CLOEXEC | O_NONBLOCK) != 0) started[0] = started[1] = -1;
    if (relay) relay->forget_last_line();
    // Held back over the fork, so that a stopping signal that comes now
    // reaches the program once the watch knows it.
    sigprocmask(SIG_BLOCK, &stopping, &before);
    pid_t program = fork();
    if (program == 0) {
      set_handlers(SIG_DFL);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      if (relay) relay->hand_over();
      if (started[0] >= 0) close(started[0]);
      page_started_end = started[1];
      return std::nullopt;
    }
    if (started[1] >= 0) close(started[1]);
    if (program < 0) {
      const std::string reason = std::strerror(errno);
      if (started[0] >= 0) close(started[0]);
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
    // Where no pipe could be made, nothing is known, and every start counts
    // as one that loaded.
    const bool loaded = started[0] < 0 || told_page_started(started[0]);
    if (started[0] >= 0) close(started[0]);
    if (WIFEXITED(status)) return ended({.status = WEXITSTATUS(status)});
    const int signal = WTERMSIG(status);
    if (is_stopping(signal)) return ended({.signal = signal});
    if (int asked = asked_to_stop) return ended({.signal = asked});

    const char* name = sigabbrev_np(signal);
    const std::string ending = "SIG" + std::string(name ? name : std::to_string(signal)) + " (" +
                               strsignal(signal) + ")";
    never_loaded = loaded ? 0 : never_loaded + 1;
    if (never_loaded >= kStartsThatNeverLoaded) {
      if (relay) relay->finish();
      std::string line = "Brrap ends: its page could not be started: the program ended by " + ending +
                         " before its page loaded, " + std::to_string(never_loaded) + " starts in a row";
      if (relay && !relay->last_line().empty()) line += "; the engine's last line: " + relay->last_line();
      write_line(stderr, line);
      return ended({.status = 1});
    }
    auto wait = backoff.after_failure(Backoff::Clock::now());
    std::string line = "Brrap ended by " + ending + "; starting it again";
    write_line(stderr, wait.count() == 0 ? line : line + " in " + std::to_string(wait.count()) + " s");
    if (!wait_out(wait, stopping)) return ended({.signal = asked_to_stop});
  }
}

}  // namespace brrap
