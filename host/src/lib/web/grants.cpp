/*
 * Answers yes or no to whether a page may invoke a facility command. The page's origin and the
 * window's label are tested first; only then is the name split into facility and command, and both
 * must be found in the list. Whatever is not listed is refused, so the table in default_grants is
 * the full extent of what its list permits.
 */
#include "web/grants.hpp"

#include <fnmatch.h>

#include <algorithm>

#include "web/request.hpp"

namespace brrap {

GrantList::GrantList(std::string window_pattern, std::vector<FacilityGrant> facilities)
    : window_pattern_(std::move(window_pattern)), facilities_(std::move(facilities)) {}

bool GrantList::allows(std::string_view command, std::string_view window_label,
                       bool local) const {
  if (!local) return false;
  // fnmatch needs a terminated string, which a string_view does not promise.
  std::string label(window_label);
  if (fnmatch(window_pattern_.c_str(), label.c_str(), 0) != 0) return false;

  auto parsed = parse_facility_command(command);
  if (!parsed) return false;
  // Stops at the first group with this name, so a second group for the same facility would never
  // be consulted; extend the existing one instead.
  auto grant = std::find_if(facilities_.begin(), facilities_.end(),
                            [&](const FacilityGrant& g) { return g.facility == parsed->facility; });
  if (grant == facilities_.end()) return false;
  return std::find(grant->commands.begin(), grant->commands.end(), parsed->command) !=
         grant->commands.end();
}

// The pattern has no wildcard, so the label must be exactly "main". Commands are granted per
// facility: "plugin:tray|set_title" passes, while "plugin:window|set_title" is refused because the
// window group lists only "title". A misspelt entry raises no error here; the real command is
// simply refused.
GrantList default_grants() {
  // Each group is exactly a permission set that its facility defines: the
  // default set, or the single permission the page needs.
  return GrantList(
      "main",
      {
          {"app",
           {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
            "runtime_version"}},
          {"autostart", {"disable", "enable", "is_enabled"}},
          {"dialog", {"ask", "confirm", "message", "open", "save"}},
          {"event", {"emit", "emit_to", "listen", "unlisten"}},
          {"menu",
           {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
            "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
            "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
            "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
          {"opener", {"open_url", "reveal_item_in_dir"}},
          {"path", {"resolve"}},
          {"resources", {"close"}},
          {"shell", {"open"}},
          {"tray",
           {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
            "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
            "set_visible"}},
          {"webview",
           {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
          {"window",
           {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
            "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
            "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
            "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
            "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
            "scale_factor", "theme", "title"}},
      });
}

}  // namespace brrap
