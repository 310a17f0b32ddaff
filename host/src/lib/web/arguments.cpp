/*
 * Finds one argument in a request's JSON payload and words the failures the page gets. The lookup
 * keeps three outcomes apart: a failure for a payload of the wrong kind, null for an absent key,
 * and otherwise a pointer to the value. Failures name the command without its facility.
 */
#include "web/arguments.hpp"

namespace brrap {

namespace {

std::string command_name(const Request& request) {
  // A name that does not parse as a facility command is used whole.
  auto facility = parse_facility_command(request.name);
  return std::string(facility ? facility->command : std::string_view(request.name));
}

// How the JSON decoder names what it found instead of what it expected.
std::string found_name(const Json& value) {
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
    // Strings and null land here and are told by type alone, so a string's text is not echoed to
    // the page.
    default:
      return value.type_name();
  }
}

}  // namespace

Failure invalid_args(const Request& request, std::string_view key, const std::string& why) {
  return Failure{"invalid args `" + std::string(key) + "` for command `" + command_name(request) +
                 "`: " + why};
}

std::string type_mismatch(const Json& found, std::string_view expected) {
  return "invalid type: " + found_name(found) + ", expected " + std::string(expected);
}

namespace detail {

Result<const Json*> find_arg(const Request& request, std::string_view key) {
  const auto* json = std::get_if<Json>(&request.payload);
  if (!json)
    return Failure{"command " + command_name(request) + " expected a value for key " +
                   std::string(key) + " but the IPC call used a bytes payload"};
  // Not a map of arguments: there is no `key` in it to go without.
  if (!json->is_object()) return invalid_args(request, key, type_mismatch(*json, "a map of arguments"));
  // The result points into the request's own payload, so it holds only while that payload is
  // neither changed nor destroyed.
  auto found = json->find(key);
  return found == json->end() ? nullptr : &*found;
}

Failure missing_arg(const Request& request, std::string_view key) {
  return invalid_args(request, key,
                      "command " + command_name(request) + " missing required key " + std::string(key));
}

}  // namespace detail

}  // namespace brrap
