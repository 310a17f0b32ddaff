#include "audio/audio_worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include "audio/audio_output.hpp"
#include "base/diagnostics.hpp"
#include "base/diagnostic_line.hpp"

namespace brrap {

namespace {

// Answers the sink that now plays the file at `path`, or nothing after
// writing why not.
std::unique_ptr<Sink> start_sound(AudioOutput& output, const std::filesystem::path& path) {
  auto sink = output.create_sink();
  if (!sink) {
    write_line(stderr, "Failed to create sink: " + sink.error().text);
    return nullptr;
  }
  auto source = open_sound(path);
  if (!source) {
    write_line(stderr, source.error().text);
    return nullptr;
  }
  (*sink)->append(std::move(*source));
  return std::move(*sink);
}

// The output, opened now if it is not open yet (the program can start
// before the sound server it plays through); nothing, after writing why.
AudioOutput* ensure_output(std::unique_ptr<AudioOutput>& output) {
  if (output) return output.get();
  auto opened = AudioOutput::open_default();
  if (!opened) {
    write_line(stderr, "Failed to create sink: " + opened.error().text);
    return nullptr;
  }
  output = std::move(*opened);
  return output.get();
}

// What the worker holds between commands. Without a device it still
// answers: every Play tries the default device again, and Stop always
// succeeds.
struct Worker {
  std::unique_ptr<AudioOutput> output;
  std::unique_ptr<Sink> current_sink;

  void handle(const AudioCommand& command) {
    if (std::holds_alternative<Stop>(command)) {
      write_line(stdout, "Told to Stop 🔇");
      current_sink.reset();
      return;
    }
    const auto& path = std::get<Play>(command).path;
    write_line(stdout, "Told to Play: " + quoted_for_line(path.native()));
    // The previous sound is silenced before anything about the new file is
    // tried, so a Play that fails still silences it.
    current_sink.reset();
    if (auto* opened = ensure_output(output)) current_sink = start_sound(*opened, path);
    if (current_sink) write_line(stdout, "Audio starting... 🔈");
  }
};

// A command that throws is told in its line, and its sound and the device
// go with it, as they may be half made: the next Play opens the device
// afresh. Should the channel itself fail, the worker ends, and with its
// receiving end gone every later command is refused with the closed
// channel's text.
void run_worker(Receiver<AudioCommand> receiver, std::promise<void> ended) noexcept {
  try {
    Worker worker;
    if (auto opened = AudioOutput::open_default())
      worker.output = std::move(*opened);
    else
      write_line(stderr, "Failed to get output stream: " + opened.error().text);
    while (auto command = receiver.recv()) {
      try {
        worker.handle(*command);
      } catch (...) {
        report_caught("an audio command");
        worker.current_sink.reset();
        worker.output.reset();
      }
    }
  } catch (...) {
    report_caught("the audio worker");
  }
  try {
    ended.set_value();
  } catch (...) {
    report_caught("telling the audio worker's end");
  }
}

}  // namespace

Result<AudioWorkerEnd> spawn_audio_worker(Receiver<AudioCommand> receiver) {
  std::promise<void> ended;
  AudioWorkerEnd end = ended.get_future().share();
  try {
    std::thread(run_worker, std::move(receiver), std::move(ended)).detach();
  } catch (const std::system_error& e) {
    return Failure{std::string("failed to spawn thread: ") + e.what()};
  }
  return end;
}

}  // namespace brrap
