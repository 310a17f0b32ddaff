// A page command as the bridge receives it, on its way to whoever answers.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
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

}  // namespace brrap
