// TEMPORARY: stands in for the sound commands until their branch lands;
// deleted then.
#include <mutex>

#include "sound_commands.hpp"

namespace brrap {

Result<void> play_sound(App&, AudioState& state, std::optional<std::string> name) {
  std::lock_guard lock(state.mutex);
  return state.sender.send(Play{name.value_or(kDefaultSoundName)});
}

Result<void> stop_sound(AudioState& state) {
  std::lock_guard lock(state.mutex);
  return state.sender.send(Stop{});
}

}  // namespace brrap
