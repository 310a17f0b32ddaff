// A command's arguments as it reads them: one value by its key, or the text
// the page is answered with when the value is missing or of another type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "web/request.hpp"

namespace brrap {

// "invalid args `key` for command `command`: why", the command named as the
// page knows it (without its facility).
Failure invalid_args(const Request& request, std::string_view key, const std::string& why);

// "invalid type: <what was found>, expected <expected>", for the why of
// `invalid_args`.
std::string type_mismatch(const Json& found, std::string_view expected);

namespace detail {

template <typename T>
struct Optional : std::false_type {
  using type = T;
};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

// The value under `key`, null when absent; an error for a bytes payload
// and for arguments that are not an object.
Result<const Json*> find_arg(const Request& request, std::string_view key);
Failure missing_arg(const Request& request, std::string_view key);

template <typename T>
constexpr std::string_view expected_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, Json::array_t>)
    return "a sequence";
  else
    return "a map";
}

template <typename T>
bool has_type(const Json& value) {
  if constexpr (std::is_same_v<T, std::string>)
    return value.is_string();
  else if constexpr (std::is_same_v<T, bool>)
    return value.is_boolean();
  else if constexpr (std::is_same_v<T, Json::array_t>)
    return value.is_array();
  else
    return value.is_object();
}

// `value` (null when it is absent) as a T, its failures told as those of the
// argument `key`, with `where` after the why.
template <typename T>
Result<T> read_as(const Request& request, const Json* value, std::string_view key,
                  const std::string& where) {
  using Value = typename Optional<T>::type;
  static_assert(std::is_same_v<Value, std::string> || std::is_same_v<Value, bool> ||
                std::is_same_v<Value, Json> || std::is_same_v<Value, Json::array_t>);
  if (!value || (Optional<T>::value && value->is_null())) {
    if constexpr (Optional<T>::value)
      return T();
    else
      return missing_arg(request, key);
  }
  if (!has_type<Value>(*value))
    return invalid_args(request, key, type_mismatch(*value, expected_name<Value>()) + where);
  if constexpr (std::is_same_v<Value, std::string>)
    if (holds_nul(value->get_ref<const std::string&>()))
      return invalid_args(request, key, kNulInString + where);
  return T(value->get<Value>());
}

}  // namespace detail

// The argument `key` as a T: std::string, bool, Json for a map, or
// Json::array_t for a sequence. A std::optional<T> may be absent or null;
// any other T must be there.
template <typename T>
Result<T> arg(const Request& request, std::string_view key) {
  auto found = detail::find_arg(request, key);
  if (!found) return found.error();
  return detail::read_as<T>(request, *found, key, "");
}

// The entry `name` of `map`, the argument `key`'s value, as a T that may be
// absent or null: its failures are the argument's, "... for `name`".
template <typename T>
Result<std::optional<T>> arg_entry(const Request& request, std::string_view key, const Json& map,
                                   const std::string& name) {
  auto found = map.find(name);
  return detail::read_as<std::optional<T>>(request, found == map.end() ? nullptr : &*found, key,
                                           " for `" + name + "`");
}

}  // namespace brrap
