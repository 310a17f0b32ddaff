// The messages the page's sound commands send to the audio worker, and the
// state through which they reach it.
#pragma once

#include <filesystem>
#include <mutex>
#include <variant>

#include "base/channel.hpp"

namespace brrap {

struct Play {
  std::filesystem::path path;
};

struct Stop {};

using AudioCommand = std::variant<Play, Stop>;

// The lock of the page's sound commands: held for a single non-blocking send.
struct AudioState {
  explicit AudioState(Sender<AudioCommand> sender) : sender(std::move(sender)) {}
  std::mutex mutex;
  Sender<AudioCommand> sender;
};

}  // namespace brrap
