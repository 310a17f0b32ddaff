#include "app/page_facilities.hpp"

#include <initializer_list>
#include <memory>

#include "app/brrap_description.hpp"
#include "facilities/autostart.hpp"
#include "facilities/dialog.hpp"
#include "facilities/url_opener.hpp"

namespace brrap {

namespace {

// Granted commands that nothing here implements: each answers
// "Command {} not found".
std::vector<FacilityCommand> unanswered(std::initializer_list<const char*> names) {
  std::vector<FacilityCommand> commands;
  for (const char* name : names) commands.push_back({name});
  return commands;
}

std::vector<FacilityCommand> with(std::vector<FacilityCommand> commands,
                                  std::vector<FacilityCommand> more) {
  commands.insert(commands.end(), more.begin(), more.end());
  return commands;
}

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
// To add a facility, or to implement a command listed here, give the command
// the function that answers it: {"enable", autostart_enable}. Such a function
// takes the request and answers it once (facilities/ holds them); state of
// the program's that it needs is bound in by a lambda. A facility the page
// may not call is not listed.
FacilityList page_facilities() {
  return FacilityList(
      "main",
      {
          {"app", unanswered({"bundle_type", "identifier", "name", "register_listener",
                              "remove_listener", "version", "runtime_version"})},
          {"autostart", autostart_commands()},
          {"dialog", with({{"open", dialog_open}}, unanswered({"ask", "confirm", "message", "save"}))},
          {"event", unanswered({"emit", "emit_to", "listen", "unlisten"})},
          {"menu", unanswered({"append",
                               "create_default",
                               "get",
                               "insert",
                               "is_checked",
                               "is_enabled",
                               "items",
                               "new",
                               "popup",
                               "prepend",
                               "remove",
                               "remove_at",
                               "set_accelerator",
                               "set_as_app_menu",
                               "set_as_help_menu_for_nsapp",
                               "set_as_window_menu",
                               "set_as_windows_menu_for_nsapp",
                               "set_checked",
                               "set_enabled",
                               "set_icon",
                               "set_text",
                               "text"})},
          {"opener", with({{"open_url", opener_open_url}}, unanswered({"reveal_item_in_dir"}))},
          {"path", unanswered({"resolve"})},
          {"resources", unanswered({"close"})},
          {"shell", unanswered({"open"})},
          {"tray", unanswered({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                               "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                               "set_title", "set_tooltip", "set_visible"})},
          {"webview", unanswered({"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                  "webview_size"})},
          {"window", unanswered({"available_monitors",
                                 "current_monitor",
                                 "cursor_position",
                                 "get_all_windows",
                                 "inner_position",
                                 "inner_size",
                                 "internal_toggle_maximize",
                                 "is_always_on_top",
                                 "is_closable",
                                 "is_decorated",
                                 "is_enabled",
                                 "is_focused",
                                 "is_fullscreen",
                                 "is_maximizable",
                                 "is_maximized",
                                 "is_minimizable",
                                 "is_minimized",
                                 "is_resizable",
                                 "is_visible",
                                 "monitor_from_point",
                                 "outer_position",
                                 "outer_size",
                                 "primary_monitor",
                                 "scale_factor",
                                 "theme",
                                 "title"})},
      });
}

}  // namespace brrap
