// Runs the audio worker as the program does and drives it through the
// sound commands, reading one command a line from the FIFO named by its
// argument: "play NAME", "play" (no name), "stop", "queue PATH" (a Play
// sent as it stands, as for a file that changed after `play_sound` tested
// it), or "close" (the sending end goes away, so the worker ends). A command that fails writes
// "error: " and its text on standard output.
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/sound_commands.hpp"
#include "audio/audio_command.hpp"
#include "audio/audio_worker.hpp"
#include "base/diagnostics.hpp"

int main(int argc, char** argv) {
  using namespace brrap;
  if (argc != 2) return 2;
  auto [sender, receiver] = make_channel<AudioCommand>();
  auto state = std::make_unique<AudioState>(std::move(sender));
  if (auto spawned = spawn_audio_worker(std::move(receiver)); !spawned) {
    write_line(stderr, spawned.error().text);
    return 1;
  }

  std::ifstream commands(argv[1]);
  std::string line;
  while (std::getline(commands, line)) {
    if (line == "close") {
      state.reset();
      continue;
    }
    if (!state) continue;
    Result<void> result;
    if (line == "stop")
      result = stop_sound(*state);
    else if (line == "play")
      result = play_sound(current_sound_search("Brrap"), *state, std::nullopt);
    else if (line.starts_with("queue "))
      result = state->sender.send(Play{line.substr(6)});
    else if (line.starts_with("play "))
      result = play_sound(current_sound_search("Brrap"), *state, line.substr(5));
    if (!result) write_line(stdout, "error: " + result.error().text);
  }
  return 0;
}
