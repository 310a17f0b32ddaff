// The commands the page is granted that nothing here answers, by facility:
// each facility's permission set grants them beside what the page calls, so
// each answers "Command {} not found", not "not allowed by ACL".
#pragma once

#include <vector>

namespace brrap {

struct UnansweredGrants {
  const char* facility;
  std::vector<const char*> commands;
};

const std::vector<UnansweredGrants>& unanswered_grants();

}  // namespace brrap
