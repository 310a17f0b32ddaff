// The desktop's screen reader for tests: Orca itself, reading the desktop's
// accessibility bus, with speech-dispatcher speaking through its dummy voice
// into no sound device. What Orca says is read from its own debug log, line
// by line as it speaks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "servers.hpp"

namespace brrap::test {

// One "SPEECH OUTPUT" of Orca's log: when, as Orca wrote it, and what.
struct Utterance {
  std::string time;
  std::string text;
};

class Orca {
 public:
  // Started with the desktop's `env`, on the accessibility bus that it
  // leads to; returns once Orca has said that it runs. The desktop then
  // says that a screen reader runs, as a desktop does when its user turns
  // one on (the accessibility bus's ScreenReaderEnabled).
  Orca(const SessionBus& bus, const EnvChanges& env, const std::filesystem::path& log_dir);
  // Orca ignores SIGTERM in such a session: it is killed.
  ~Orca();
  Orca(const Orca&) = delete;
  Orca& operator=(const Orca&) = delete;

  // Which Orca this is, "48.1": releases word things differently.
  std::string version() const;
  // Its major number, 43 on Debian 12, 48 on Debian 13.
  int major_version() const;

  // Everything said so far, in order; key echo ("tab " on Orca 43, "tab"
  // on 48) too.
  std::vector<Utterance> spoken() const;
  // Waits until an utterance at index `from` or later holds, and answers
  // the index just past it.
  std::optional<std::size_t> wait_for(const std::function<bool(const std::string&)>& holds,
                                      std::size_t from, std::chrono::milliseconds timeout) const;
  // The utterances from index `from` on, one a line with their times: for
  // failure messages and notes.
  std::string transcript(std::size_t from = 0) const;

 private:
  TempDir dir_;
  std::optional<ChildProcess> speech_;
  std::optional<ChildProcess> orca_;
};

}  // namespace brrap::test
