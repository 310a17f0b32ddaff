#include "app/page_grants.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/brrap_description.hpp"
#include "app/unanswered_grants.hpp"
#include "facilities/autostart.hpp"
#include "facilities/dialog.hpp"
#include "facilities/url_opener.hpp"

namespace brrap {

namespace {

// The session-start entry runs the program with "--minimized", which the
// program ignores: a start at login is like any other.
std::vector<FacilityCommand> autostart_commands() {
  auto application = std::make_shared<const AutostartApplication>(
      AutostartApplication{kIdentifier, kProductName, {"--minimized"}, kIdentifier, kSummary});
  auto bound = [application](void (*command)(Request&, const AutostartApplication&)) {
    return [application, command](Request& request) { command(request, *application); };
  };
  return {{"disable", bound(autostart_disable)},
          {"enable", bound(autostart_enable)},
          {"is_enabled", bound(autostart_is_enabled)}};
}

}  // namespace

// Each group is exactly a permission set that its facility defines: the
// default set, or the single permission the page needs. Nothing else is
// granted: any other command, of these facilities or of any other, answers
// "Command {} not allowed by ACL".
//
// To add a facility, or to implement a command of unanswered_grants(), give
// the command the function that answers it here: {"enable",
// autostart_enable}. Such a function takes the request and answers it once
// (facilities/ holds them); state of the program's that it needs is bound in
// by a lambda. A facility the page may not call is listed nowhere.
GrantList page_grants() {
  // By facility name, in order; the answered commands first.
  std::map<std::string, std::vector<FacilityCommand>> grants{
      {"autostart", autostart_commands()},
      {"dialog", {{"open", dialog_open}}},
      {"opener", {{"open_url", opener_open_url}}},
  };
  for (const auto& [facility, commands] : unanswered_grants())
    for (const char* command : commands) grants[facility].push_back({command});
  std::vector<Facility> facilities;
  for (auto& [name, commands] : grants) facilities.push_back({name, std::move(commands)});
  return GrantList("main", std::move(facilities));
}

}  // namespace brrap
