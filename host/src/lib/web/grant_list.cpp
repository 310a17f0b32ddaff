/*
 * Looks up a page command for dispatch_request, which answers every null alike as not allowed,
 * whether locality, window label, name or facility failed.
 */
#include "web/grant_list.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace brrap {

GrantList::GrantList(std::string window_pattern, std::vector<Facility> facilities)
    : window_pattern_(std::move(window_pattern)), facilities_(std::move(facilities)) {}

const FacilityCommand* GrantList::granted(std::string_view name, std::string_view window_label,
                                          bool local) const {
  if (!local) return nullptr;
  std::string label(window_label);
  // A request without a window arrives with an empty label, which a pattern of `*` still matches.
  if (fnmatch(window_pattern_.c_str(), label.c_str(), 0) != 0) return nullptr;

  auto parsed = parse_facility_command(name);
  if (!parsed) return nullptr;
  auto facility = std::find_if(facilities_.begin(), facilities_.end(),
                               [&](const Facility& f) { return f.name == parsed->facility; });
  if (facility == facilities_.end()) return nullptr;
  auto command = std::find_if(facility->commands.begin(), facility->commands.end(),
                              [&](const FacilityCommand& c) { return c.name == parsed->command; });
  // Points into this list's own storage, so it must not outlive the list; its handler may still be
  // empty.
  return command == facility->commands.end() ? nullptr : &*command;
}

}  // namespace brrap
