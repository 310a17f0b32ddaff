/*
 * Moves the receiving end into a detached thread that keeps taking commands off the channel and
 * ends once every sender is gone.
 */
#include "audio_worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace brrap {

void spawn_audio_worker(Receiver<AudioCommand> receiver) {
  try {
    std::thread([receiver = std::move(receiver)]() mutable {
      while (auto command = receiver.recv()) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace brrap
