#include "app/commands.hpp"

#include <optional>
#include <string>

#include "app/main_window.hpp"
#include "app/sound_commands.hpp"
#include "audio/audio_command.hpp"
#include "idle/idle.hpp"

namespace brrap {

namespace {

// How the JSON decoder names what it found instead of what it expected.
std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return value.type_name();
  }
}

// An optional string argument: absent or null is no value. Keys are looked
// up in an object only; any other payload holds no keys.
Result<std::optional<std::string>> optional_string(const std::string& command,
                                                   const Request::Payload& payload,
                                                   const char* key) {
  const auto* json = std::get_if<Json>(&payload);
  if (!json)
    return Error{"command " + command + " expected a value for key " + key +
                 " but the IPC call used a bytes payload"};
  if (!json->is_object()) return std::optional<std::string>();
  auto found = json->find(key);
  if (found == json->end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string())
    return Error{"invalid args `" + std::string(key) + "` for command `" + command +
                 "`: invalid type: " + json_type_name(*found) + ", expected a string"};
  return std::optional<std::string>(found->get<std::string>());
}

Result<Json> unit(Result<void> result) {
  if (!result) return result.error();
  return Json(nullptr);
}

}  // namespace

std::optional<Result<CommandCall>> decode_command(const std::string& name,
                                                  const Request::Payload& payload) {
  using Command = CommandCall::Command;
  if (name == "get_idle_time") return CommandCall{Command::GetIdleTime, {}};
  if (name == "stop_sound") return CommandCall{Command::StopSound, {}};
  if (name == "show_main_window") return CommandCall{Command::ShowMainWindow, {}};
  if (name != "play_sound") return std::nullopt;
  auto sound_name = optional_string(name, payload, "name");
  if (!sound_name) return sound_name.error();
  return CommandCall{Command::PlaySound, std::move(sound_name).value()};
}

bool dispatch_command(Request& request, App& app) {
  auto call = decode_command(request.name, request.payload);
  if (!call) return false;
  if (!*call) {
    request.respond(call->error());
    return true;
  }
  switch (call->value().command) {
    case CommandCall::Command::GetIdleTime:
      request.respond(Json(get_idle_time()));
      break;
    case CommandCall::Command::PlaySound:
      request.respond(unit(play_sound(app.description().identity.product_name, app.state<AudioState>(),
                                      std::move(call->value().sound_name))));
      break;
    case CommandCall::Command::StopSound:
      request.respond(unit(stop_sound(app.state<AudioState>())));
      break;
    case CommandCall::Command::ShowMainWindow:
      if (request.window) show_main_window(*request.window);
      request.respond(Json(nullptr));
      break;
  }
  return true;
}

}  // namespace brrap
