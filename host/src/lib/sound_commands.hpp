// The page commands that drive the audio worker: `play_sound` turns a sound
// name into one file path and queues a Play; `stop_sound` queues a Stop.
#pragma once

#include <optional>
#include <string>

#include "audio_command.hpp"
#include "result.hpp"

namespace brrap {

class App;

inline constexpr const char* kDefaultSoundName = "brrap.mp3";

// The environment variable a development run sets to the host's source
// directory; the sounds are then found in public/music beside it.
inline constexpr const char* kSourceDirVariable = "BRRAP_SOURCE_DIR";

Result<void> play_sound(App& handle, AudioState& state, std::optional<std::string> name);
Result<void> stop_sound(AudioState& state);

}  // namespace brrap
