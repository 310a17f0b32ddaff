// Any command name with any arguments, as the bridge hands them on: JSON
// text through the bridge's parse, a raw byte payload, or any JSON value
// under `name`. Each request gets exactly one answer, through the real
// dispatcher and handlers of an application without a window; a refused
// argument answers one of the fixed texts and runs nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "app/page_grants.hpp"
#include "app/state.hpp"
#include "web/bridge.hpp"
#include "web/framework.hpp"

namespace {

using brrap::BytesPayload;
using brrap::CommandCall;
using brrap::Json;
using brrap::Request;

void check(bool holds) {
  if (!holds) std::abort();
}

bool starts_ends(const std::string& text, std::string_view head, std::string_view tail) {
  return text.size() >= head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail);
}

const std::filesystem::path kMarker = "\x01marker";

// The program's own grant list and command dispatcher, as the framework
// hands requests to them.
struct Host {
  brrap::GrantList grants = brrap::page_grants();
  std::optional<brrap::ProgramState> state;
  brrap::CommandHandler commands = [this](Request& request) {
    return brrap::dispatch_command(request, *state);
  };
  std::optional<brrap::Receiver<brrap::AudioCommand>> audio;
  std::optional<brrap::Sender<brrap::AudioCommand>> marker;

  Host() {
    auto [sender, receiver] = brrap::make_channel<brrap::AudioCommand>();
    marker.emplace(sender);
    audio.emplace(std::move(receiver));
    state.emplace(std::move(sender));
  }

  // What the handlers sent since the last call: plays and stops.
  std::pair<int, int> sent() {
    check(marker->send(brrap::Play{kMarker}).ok());
    int plays = 0, stops = 0;
    while (auto command = audio->recv()) {
      auto* play = std::get_if<brrap::Play>(&*command);
      if (play && play->path == kMarker) break;
      ++(play ? plays : stops);
    }
    return {plays, stops};
  }
};

const char* const kCommands[] = {"get_idle_time",    "play_sound",      "stop_sound",
                                 "show_main_window", "get_idle_status", "check_sound",
                                 "take_dropped_files"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No idle source answers, so the idle query is quick and answers 0.
  unsetenv("DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  FuzzedDataProvider in(data, size);
  std::string name =
      in.ConsumeBool() ? kCommands[in.ConsumeIntegralInRange(0, 6)] : in.ConsumeRandomLengthString(40);
  if (in.ConsumeBool()) name = "plugin:" + name;
  const bool local = in.ConsumeProbability<float>() < 0.9f;
  const int shape = in.ConsumeIntegralInRange(0, 2);
  std::string rest = in.ConsumeRemainingBytesAsString();

  Request::Payload payload;
  if (shape == 0) {
    auto bytes = brrap::parse_bytes_payload(rest);
    if (bytes) {
      auto list = Json::parse(rest, nullptr, false);
      check(list.is_array() && list.size() == bytes->size());
    } else {
      check(bytes.error().text == "invalid page command: `bytes` must be a list of byte values");
    }
    payload = bytes ? std::move(bytes).value() : BytesPayload(rest.begin(), rest.end());
  } else {
    auto args = brrap::parse_args_payload(rest);
    if (!args) {
      check(args.error().text == "invalid page command: `args` is not JSON");
      return 0;
    }
    payload = shape == 1 ? std::move(args).value() : Json{{"name", std::move(args).value()}};
  }

  brrap::Request decoding;
  decoding.name = name;
  decoding.payload = payload;
  auto decoded = brrap::decode_command(decoding);
  const bool ours = name == "get_idle_time" || name == "play_sound" || name == "stop_sound" ||
                    name == "show_main_window" || name == "get_idle_status" || name == "check_sound" ||
                    name == "take_dropped_files";
  check(decoded.has_value() == ours);
  if (decoded && *decoded) {
    check(std::string_view(kCommands[static_cast<int>(decoded->value().command)]) == name);
    check(!decoded->value().sound_name || name == "play_sound" || name == "check_sound");
  } else if (decoded) {
    const auto& text = decoded->error().text;
    check(name == "play_sound" || name == "check_sound");
    if (name == "check_sound") {
      // The same reading of `name`, which it must have.
      check(text.starts_with("invalid args `name` for command `check_sound`: ") ||
            text.starts_with("command check_sound expected a value for key name"));
      return 0;
    }
    if (std::holds_alternative<BytesPayload>(payload))
      check(text ==
            "command play_sound expected a value for key name but the IPC call used a bytes "
            "payload");
    else if (const auto* args = std::get_if<Json>(&payload);
             args && args->is_object() && args->contains("name") && (*args)["name"].is_string())
      // Taken whole or not at all: a name cut at a NUL would be another.
      check(brrap::holds_nul((*args)["name"].get<std::string>()) &&
            text ==
                "invalid args `name` for command `play_sound`: invalid value: a string "
                "holding a NUL character");
    else if (args && !args->is_object())
      // No map of arguments is taken for an empty one.
      check(starts_ends(text, "invalid args `name` for command `play_sound`: invalid type: ",
                        ", expected a map of arguments"));
    else
      check(starts_ends(
          text, "invalid args `name` for command `play_sound`: invalid type: ", ", expected a string"));
  }

  std::vector<brrap::Result<Json>> answers;
  Request request{
      .name = name,
      .payload = payload,
      .window = nullptr,
      .local = local,
      .respond = [&answers](brrap::Result<Json> answer) { answers.push_back(std::move(answer)); }};
  try {
    brrap::dispatch_request(std::move(request), host.grants, host.commands);
  } catch (...) {
    std::abort();
  }
  check(answers.size() == 1);
  const auto& answer = answers.front();
  auto [plays, stops] = host.sent();

  if (!local || name.starts_with("plugin:")) {
    // Refused by the grant list, which grants a request from no window
    // nothing, or from a foreign page.
    check(!answer && answer.error().text == "Command " + name + " not allowed by ACL");
    check(plays + stops == 0);
    return 0;
  }
  if (!decoded) {
    check(!answer && answer.error().text == "Command " + name + " not found");
    check(plays + stops == 0);
  } else if (!*decoded) {
    check(!answer && answer.error().text == decoded->error().text);
    check(plays + stops == 0);
  } else if (name == "get_idle_time") {
    check(answer && answer.value() == Json(0));
  } else if (name == "get_idle_status") {
    // The bare application has no idle source: the reason, once a query
    // has met it.
    check(answer && (answer.value().is_string() || answer.value().is_null()));
  } else if (name == "play_sound" || name == "check_sound") {
    // A file that cannot be played is answered with the worker's line for
    // it, and queued by neither; a check queues nothing at all.
    const auto& text = answer ? std::string() : answer.error().text;
    if (answer)
      check(answer.value().is_null() && plays == (name == "play_sound" ? 1 : 0) && stops == 0);
    else
      check((starts_ends(text, "❌ ERROR: Sound file '", "' not found in any location!") ||
             text.starts_with("Failed to open file at ") ||
             text.starts_with("Failed to decode audio at ")) &&
            plays + stops == 0);
  } else if (name == "take_dropped_files") {
    // A request from no window has no drag to take files from.
    check(answer && answer.value() == Json::array() && plays + stops == 0);
  } else {
    check(answer && answer.value().is_null());
    check(plays == 0 && stops == (name == "stop_sound" ? 1 : 0));
  }
  return 0;
}
