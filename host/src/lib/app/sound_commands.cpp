#include "app/sound_commands.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "audio/audio_decoder.hpp"
#include "base/diagnostics.hpp"
#include "base/diagnostic_line.hpp"
#include "base/resource_dir.hpp"

namespace brrap {

namespace fs = std::filesystem;

namespace {

// Any kind of entry counts, a directory too, readable or not.
bool path_exists(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// The path without its last component; a path that has none to remove
// ("/" or "") is used as it stands.
fs::path parent_or_self(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || trimmed == "/") return path;
  auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return fs::path();
  std::string parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? fs::path("/") : fs::path(parent);
}

// The file's content as the worker will find it; after writing the
// worker's line when it would fail there.
Result<void> check_playable(const fs::path& path) {
  auto sound = open_sound(path);
  if (sound) return {};
  write_line(stderr, sound.error().text);
  return sound.error();
}

}  // namespace

SoundSearch current_sound_search(std::string_view product_name) {
  SoundSearch search;
  search.executable = executable_path();
  search.resource_dir = find_resource_dir(search.executable, product_name, std::getenv("APPDIR"));
  if (const char* source_dir = std::getenv(kSourceDirVariable)) search.source_dir = source_dir;
  return search;
}

Result<fs::path> resolve_sound_path(const std::string& name, const SoundSearch& search) {
  if (name.starts_with('/')) return fs::path(name);
  std::vector<fs::path> candidates;
  if (search.resource_dir) {
    for (const char* prefix : {"", "_up_/public/music/", "music/", "resources/"})
      candidates.push_back(resolve_in_resource_dir(*search.resource_dir, prefix + name));
  }
  if (search.executable) candidates.push_back(search.executable->parent_path() / "music" / name);
  if (search.source_dir && is_valid_utf8(*search.source_dir))
    candidates.push_back(parent_or_self(*search.source_dir) / "public" / "music" / name);
  for (auto& candidate : candidates)
    if (path_exists(candidate)) return candidate;
  // The page gets the name as it sent it; the line shows it so that it
  // stays one line.
  auto text = [](std::string_view shown) {
    return "❌ ERROR: Sound file '" + std::string(shown) + "' not found in any location!";
  };
  write_line(stderr, text(text_for_line(name)));
  return Failure{text(name)};
}

Result<void> play_sound(std::string_view product_name, AudioState& state,
                        std::optional<std::string> name) {
  return play_sound(current_sound_search(product_name), state, std::move(name));
}

Result<void> play_sound(const SoundSearch& search, AudioState& state, std::optional<std::string> name) {
  std::string sound = name.value_or(kDefaultSoundName);
  write_line(stdout, "Request to play sound: " + text_for_line(sound));
  auto path = resolve_sound_path(sound, search);
  if (!path) return path.error();
  write_line(stdout, "🎯 SUCCESS: Resolved path to: " + quoted_for_line(path->native()));
  if (auto playable = check_playable(*path); !playable) return playable;
  // A std::mutex has no poisoned state, so locking cannot fail here.
  std::lock_guard lock(state.mutex);
  return state.sender.send(Play{std::move(*path)});
}

Result<void> check_sound(std::string_view product_name, const std::string& name) {
  return check_sound(current_sound_search(product_name), name);
}

Result<void> check_sound(const SoundSearch& search, const std::string& name) {
  auto path = resolve_sound_path(name, search);
  if (!path) return path.error();
  return check_playable(*path);
}

Result<void> stop_sound(AudioState& state) {
  std::lock_guard lock(state.mutex);
  return state.sender.send(Stop{});
}

}  // namespace brrap
