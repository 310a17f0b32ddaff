// The audio worker: one long-lived thread that owns the audio output and
// plays at most one sound at a time, driven only through its channel.
#pragma once

#include <future>

#include "audio/audio_command.hpp"
#include "base/result.hpp"

namespace brrap {

// Ready once the worker has ended: every sender of its channel gone, its
// sound stopped and the device closed. A program that ends waits for it a
// while, so that the device is not closed under the process's own ending.
using AudioWorkerEnd = std::shared_future<void>;

// Starts the detached worker thread with the channel's receiving end and
// returns at once; fails only when no thread can be made.
Result<AudioWorkerEnd> spawn_audio_worker(Receiver<AudioCommand> receiver);

}  // namespace brrap
