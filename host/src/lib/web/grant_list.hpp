// The grant list: the host facilities' commands the page may call, named
// "plugin:" + facility + "|" + command, allowed by exact name, for local
// pages in the windows whose label matches a pattern. Which facilities there are, what
// the page may call on each and what answers it is the program's to say.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/request.hpp"

namespace brrap {

// Answers the request exactly once, now or later.
using FacilityHandler = std::function<void(Request&)>;

// One command the page may call.
struct FacilityCommand {
  std::string name;
  // None when nothing implements the command: it then answers
  // "Command {} not found".
  FacilityHandler handler = nullptr;
};

struct Facility {
  std::string name;
  std::vector<FacilityCommand> commands;
};

class GrantList {
 public:
  GrantList(std::string window_pattern, std::vector<Facility> facilities);

  // The command that the full name `name` calls, when the page in the window
  // `window_label` may call it; null for any other name, window or page.
  const FacilityCommand* granted(std::string_view name, std::string_view window_label,
                                 bool local) const;

  const std::vector<Facility>& facilities() const { return facilities_; }

 private:
  std::string window_pattern_;
  std::vector<Facility> facilities_;
};

}  // namespace brrap
