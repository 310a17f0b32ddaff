// A page command as the bridge receives it, on its way to whoever answers.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace brrap {

class Window;

using Json = nlohmann::json;

// Raw bytes sent by the page instead of a JSON object of arguments.
using BytesPayload = std::vector<unsigned char>;

// One page command. It must be answered exactly once, through `respond`.
struct Request {
  using Payload = std::variant<Json, BytesPayload>;
  std::string name;
  Payload payload;
  Window* window = nullptr;
  bool local = false;
  std::function<void(Result<Json>)> respond;
};

using RequestHandler = std::function<void(Request)>;

// A command's outcome as the page is answered with it: the value as JSON,
// null for a Result<void>, or the failure's text.
template <typename T>
Result<Json> reply(const Result<T>& result) {
  if (!result) return result.error();
  if constexpr (std::is_void_v<T>)
    return Json(nullptr);
  else
    return Json(result.value());
}

// A host-facility command's name, "plugin:" + facility + "|" + command.
inline constexpr std::string_view kFacilityPrefix = "plugin:";

struct FacilityCommandName {
  std::string_view facility;
  std::string_view command;
};

// The parts of a facility command's name; none for any other name.
std::optional<FacilityCommandName> parse_facility_command(std::string_view name);

// A string argument holding a NUL would reach the C libraries cut there
// ("brrap.mp3\0x" would play brrap.mp3): decoders refuse it, saying this
// after their "invalid args" words.
inline constexpr const char* kNulInString = "invalid value: a string holding a NUL character";
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace brrap
