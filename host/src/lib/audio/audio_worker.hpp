// The audio worker: one long-lived thread that owns the audio output and
// plays at most one sound at a time, driven only through its channel.
#pragma once

#include "audio/audio_command.hpp"

namespace brrap {

// Starts the detached worker thread with the channel's receiving end and
// returns at once.
void spawn_audio_worker(Receiver<AudioCommand> receiver);

}  // namespace brrap
