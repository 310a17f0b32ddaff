#include "app/program_watch.hpp"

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

}  // namespace

std::optional<Ending> watch_over_program() {
  Backoff backoff;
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
      return std::nullopt;
    }
    if (program < 0) {
      const std::string reason = std::strerror(errno);
      set_handlers(SIG_DFL);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      if (first) return std::nullopt;
      write_line(stderr, "Brrap cannot be started again: " + reason);
      return Ending{.status = 1};
    }
    watched = program;
    if (int signal = asked_to_stop) kill(program, signal);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    watched = 0;
    if (WIFEXITED(status)) return Ending{.status = WEXITSTATUS(status)};
    const int signal = WTERMSIG(status);
    if (is_stopping(signal)) return Ending{.signal = signal};
    if (int asked = asked_to_stop) return Ending{.signal = asked};

    auto wait = backoff.after_failure(Backoff::Clock::now());
    const char* name = sigabbrev_np(signal);
    std::string line = "Brrap ended by SIG" + std::string(name ? name : std::to_string(signal)) + " (" +
                       strsignal(signal) + "); starting it again";
    write_line(stderr, wait.count() == 0 ? line : line + " in " + std::to_string(wait.count()) + " s");
    if (!wait_out(wait, stopping)) return Ending{.signal = asked_to_stop};
  }
}

}  // namespace brrap
