// The audio worker in a child process (the audio_driver helper), fed sound
// commands through a FIFO, with its output lines readable as it runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "alsa_capture.hpp"
#include "servers.hpp"

namespace brrap::test {

class AudioDriver {
 public:
  explicit AudioDriver(const EnvChanges& env);
  ~AudioDriver();
  AudioDriver(const AudioDriver&) = delete;
  AudioDriver& operator=(const AudioDriver&) = delete;

  // Sends one command line; answers when it was sent.
  Clock::time_point send(const std::string& command);
  std::string out() const { return child_->out(); }
  std::string err() const { return child_->err(); }
  // Waits until standard output (or error) holds `line` `count` times.
  bool wait_out(const std::string& line, int count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_err(const std::string& line, int count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  ChildProcess& child() { return *child_; }
  // Ends the commands, so that the driver exits by itself, and answers
  // its exit status.
  std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  TempDir dir_;
  std::filesystem::path fifo_;
  std::optional<ChildProcess> child_;
  int fd_ = -1;
};

// How often a whole line occurs in a stream's text.
int count_lines(const std::string& text, const std::string& line);

}  // namespace brrap::test
