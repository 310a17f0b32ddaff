/*
 * Splits a facility command's name into views of the caller's text, which must outlive them.
 */
#include "web/request.hpp"

namespace brrap {

std::optional<FacilityCommandName> parse_facility_command(std::string_view name) {
  if (!name.starts_with(kFacilityPrefix)) return std::nullopt;
  auto rest = name.substr(kFacilityPrefix.size());
  // The first bar splits: "plugin:a|b|c" gives "a" and "b|c".
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return FacilityCommandName{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace brrap
