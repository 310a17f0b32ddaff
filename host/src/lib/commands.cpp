/*
 * Matches a request's name against the commands and answers through its callback. Arguments are
 * checked before a command runs, and a failure goes back to the page as text. A name that matches
 * nothing leaves the request untouched, so the caller can still answer it.
 */
#include "commands.hpp"

#include <optional>
#include <string>

#include "audio_command.hpp"
#include "idle.hpp"
#include "main_window.hpp"
#include "sound_commands.hpp"

namespace brrap {

namespace {

// How the JSON decoder names what it found instead of what it expected.
std::string json_type_name(const Json& value) {
  // Scalars are shown with their value, such as integer `5`; arrays and objects only by kind,
  // which keeps the message short.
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
Result<std::optional<std::string>> optional_string(const Request& request, const char* key) {
  const auto* json = std::get_if<Json>(&request.payload);
  if (!json)
    return Error{"command " + request.name + " expected a value for key " + key +
                 " but the IPC call used a bytes payload"};
  // Payload text that failed to parse is not an object either, so it counts as an absent key.
  if (!json->is_object()) return std::optional<std::string>();
  auto found = json->find(key);
  if (found == json->end() || found->is_null()) return std::optional<std::string>();
  // For play_sound with a name of 5 the text ends in "invalid type: integer `5`, expected a
  // string".
  if (!found->is_string())
    return Error{"invalid args `" + std::string(key) + "` for command `" + request.name +
                 "`: invalid type: " + json_type_name(*found) + ", expected a string"};
  return std::optional<std::string>(found->get<std::string>());
}

// Success without a value becomes JSON null, so the page still gets an "ok" answer.
Result<Json> unit(Result<void> result) {
  if (!result) return result.error();
  return Json(nullptr);
}

}  // namespace

bool dispatch_command(Request& request, App& app) {
  if (request.name == "get_idle_time") {
    request.respond(Json(get_idle_time()));
  } else if (request.name == "play_sound") {
    auto& state = app.state<AudioState>();
    auto name = optional_string(request, "name");
    if (!name)
      request.respond(name.error());
    else
      request.respond(unit(play_sound(app, state, std::move(name).value())));
  } else if (request.name == "stop_sound") {
    request.respond(unit(stop_sound(app.state<AudioState>())));
  } else if (request.name == "show_main_window") {
    // Without a window nothing is shown, yet the page is answered all the same.
    if (request.window) show_main_window(*request.window);
    request.respond(Json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace brrap
