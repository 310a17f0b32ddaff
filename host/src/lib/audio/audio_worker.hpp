// The audio worker: one long-lived thread that owns the audio output and
// plays at most one sound at a time, driven only through its channel.
#pragma once

#include "audio/audio_command.hpp"
#include "base/result.hpp"

namespace brrap {

// Starts the detached worker thread with the channel's receiving end and
// returns at once; fails only when no thread can be made.
Result<void> spawn_audio_worker(Receiver<AudioCommand> receiver);

}  // namespace brrap
