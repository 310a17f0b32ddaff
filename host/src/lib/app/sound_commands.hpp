// The page commands that drive the audio worker: `play_sound` turns a sound
// name into one file path and queues a Play; `stop_sound` queues a Stop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_command.hpp"
#include "base/result.hpp"

namespace brrap {

inline constexpr const char* kDefaultSoundName = "brrap.mp3";

// The environment variable a development run sets to the host's source
// directory; the sounds are then found in public/music beside it.
inline constexpr const char* kSourceDirVariable = "BRRAP_SOURCE_DIR";

// What a search for a sound file starts from, read anew for every call.
struct SoundSearch {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> executable;
  // The source-directory variable's bytes, as the environment holds them.
  std::optional<std::string> source_dir;
};

SoundSearch current_sound_search(std::string_view product_name);

// An absolute name as it stands, untested; a relative one as the first of
// six candidates that exists. Writes the not-found line itself.
Result<std::filesystem::path> resolve_sound_path(const std::string& name, const SoundSearch& search);

// Searches from where the program named `product_name` keeps its sounds.
Result<void> play_sound(std::string_view product_name, AudioState& state,
                        std::optional<std::string> name);
// A file that cannot be played is found out here, before anything is
// queued, and answered with the worker's own line for it, which is also
// written: the page learns that the nag or preview is silent.
Result<void> play_sound(const SoundSearch& search, AudioState& state, std::optional<std::string> name);
Result<void> stop_sound(AudioState& state);

// Whether the sound named would play, tested as `play_sound` tests it and
// answered the same way, without playing it: what an import asks of a file
// before the gallery takes it.
Result<void> check_sound(std::string_view product_name, const std::string& name);
Result<void> check_sound(const SoundSearch& search, const std::string& name);

}  // namespace brrap
