#include "app/commands.hpp"

#include <optional>
#include <string>

#include "app/brrap_description.hpp"
#include "app/main_window.hpp"
#include "app/shared_words.hpp"
#include "app/sound_commands.hpp"
#include "web/arguments.hpp"
#include "web/window.hpp"

namespace brrap {

namespace {

// What the latest idle query met, for the status card: null while the
// source answers, else why it does not.
Json idle_status(const IdleAvailability& availability) {
  const auto& reason = availability.unavailable_reason();
  return reason ? Json(*reason) : Json(nullptr);
}

}  // namespace

std::optional<Result<CommandCall>> decode_command(const Request& request) {
  using Command = CommandCall::Command;
  namespace named = shared_words::commands;
  const std::string& name = request.name;
  if (name == named::kGetIdleTime) return CommandCall{Command::GetIdleTime, {}};
  if (name == named::kStopSound) return CommandCall{Command::StopSound, {}};
  if (name == named::kShowMainWindow) return CommandCall{Command::ShowMainWindow, {}};
  if (name == named::kGetIdleStatus) return CommandCall{Command::GetIdleStatus, {}};
  if (name == named::kTakeDroppedFiles) return CommandCall{Command::TakeDroppedFiles, {}};
  if (name == named::kCheckSound) {
    auto sound_name = arg<std::string>(request, "name");
    if (!sound_name) return sound_name.error();
    return CommandCall{Command::CheckSound, std::move(sound_name).value()};
  }
  if (name != named::kPlaySound) return std::nullopt;
  auto sound_name = arg<std::optional<std::string>>(request, "name");
  if (!sound_name) return sound_name.error();
  auto nag = arg<std::optional<bool>>(request, "nag");
  if (!nag) return nag.error();
  return CommandCall{Command::PlaySound, std::move(sound_name).value(), nag.value().value_or(false)};
}

bool dispatch_command(Request& request, ProgramState& state) {
  auto call = decode_command(request);
  if (!call) return false;
  if (!*call) {
    request.respond(call->error());
    return true;
  }
  switch (call->value().command) {
    case CommandCall::Command::GetIdleTime:
      // Answered when this tick's query has: the user back a moment ago
      // stops the nag now, not a tick later. The GUI thread goes on meanwhile.
      ask_idle_time([&state, alive = std::weak_ptr<const bool>(state.alive), window = request.window,
                     respond = std::move(request.respond)](IdleQueryResult result) {
        if (alive.expired()) return;
        auto& availability = state.idle;
        auto before = availability.unavailable_reason();
        auto seconds = availability.record(result);
        // The page learns a change of the source's state as it happens, ahead
        // of the answer, and asks only once when it loads: the loop's one
        // round trip a second stays one.
        if (window && availability.unavailable_reason() != before)
          window->emit(shared_words::events::kIdleStatus, idle_status(availability));
        respond(Json(seconds));
        if (seconds == 0) state.nag_notice.user_back();
      });
      break;
    case CommandCall::Command::GetIdleStatus:
      request.respond(idle_status(state.idle));
      break;
    case CommandCall::Command::PlaySound: {
      auto played = play_sound(kProductName, state.audio, std::move(call->value().sound_name));
      bool told = static_cast<bool>(played) && call->value().nag;
      request.respond(reply(played));
      // After the answer: the notice never holds up the nag.
      if (told) state.nag_notice.nag_started();
      break;
    }
    case CommandCall::Command::CheckSound:
      request.respond(reply(check_sound(kProductName, *call->value().sound_name)));
      break;
    case CommandCall::Command::StopSound:
      request.respond(reply(stop_sound(state.audio)));
      break;
    case CommandCall::Command::TakeDroppedFiles:
      // Only the window's own drag: a page without one has had none.
      request.respond(request.window ? Json(request.window->take_dragged_files()) : Json::array());
      break;
    case CommandCall::Command::ShowMainWindow:
      if (request.window) apply_show_sequence(*request.window);
      request.respond(Json(nullptr));
      break;
  }
  return true;
}

}  // namespace brrap
