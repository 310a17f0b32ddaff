// The host-facility commands the page may invoke: a plain allow list, by
// exact name, for local pages in windows whose label matches its pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brrap {

struct FacilityGrant {
  std::string facility;
  std::vector<std::string> commands;
};

class GrantList {
 public:
  GrantList(std::string window_pattern, std::vector<FacilityGrant> facilities);

  // `command` is the full name, "plugin:" + facility + "|" + command.
  bool allows(std::string_view command, std::string_view window_label, bool local) const;

  const std::vector<FacilityGrant>& facilities() const { return facilities_; }

 private:
  std::string window_pattern_;
  std::vector<FacilityGrant> facilities_;
};

// The list the application description carries.
GrantList default_grants();

}  // namespace brrap
