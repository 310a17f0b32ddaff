// The program's state: what the page's commands share, made once at start
// and handed to them, typed, by `run`.
#pragma once

#include <memory>

#include "app/nag_notice.hpp"
#include "audio/audio_command.hpp"
#include "idle/idle.hpp"

namespace brrap {

struct ProgramState {
  explicit ProgramState(Sender<AudioCommand> audio) : audio(std::move(audio)) {}
  // The sending end of the audio worker's channel.
  AudioState audio;
  // What the latest idle query met.
  IdleAvailability idle;
  // What a screen-reader user is told of a nag.
  NagNotice nag_notice;
  // Held by the answers that come after their command returned (the idle
  // query's, from the main loop): gone with the state, once the run ended.
  std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};

}  // namespace brrap
