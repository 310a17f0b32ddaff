// The autostart facility: starting the program with the desktop session,
// through an XDG autostart entry in the user's autostart folder,
// $XDG_CONFIG_HOME/autostart/<app id>.desktop, whose Exec line runs the
// running program's executable with the launch arguments. Every desktop
// that follows the XDG autostart rules (GNOME, KDE Plasma, Xfce, and the
// systemd user session's generator) runs such an entry at login.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "web/request.hpp"

namespace brrap {

struct AutostartEntry {
  std::filesystem::path file;
  // The entry's Name.
  std::string name;
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // The entry's Icon (an icon theme's name) and Comment, which the
  // desktops' lists of what starts at login show; left out when empty.
  std::string icon = {};
  std::string comment = {};
};

// The Exec value that runs `program` with `arguments`: each quoted where the
// desktop-entry rules reserve one of its characters, and the whole escaped
// as a string value. Fails for what an entry cannot hold (text that is not
// UTF-8, and control characters, which no string value may hold).
Result<std::string> autostart_exec_value(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments);

// Writes the entry (and the folder, if missing) in place of whatever the
// file held.
Result<void> enable_autostart(const AutostartEntry& entry);
// Removes the entry; done already when there is none.
Result<void> disable_autostart(const std::filesystem::path& file);
// Whether a desktop would run the entry at login: it is there, and neither
// hidden nor turned off (Hidden=true, X-GNOME-Autostart-enabled=false, as
// some desktops' startup settings write).
Result<bool> autostart_enabled(const std::filesystem::path& file);

// Where the entry of the application `identifier` lies for this user.
std::filesystem::path autostart_entry_file(std::string_view identifier);

// The application whose entry the facility's commands act on.
struct AutostartApplication {
  std::string identifier;
  // The entry's Name.
  std::string name;
  // What the program is started with at login.
  std::vector<std::string> launch_arguments;
  // The entry's Icon and Comment, as the application's own desktop entry has them.
  std::string icon = {};
  std::string comment = {};
};

// The facility's commands as the page reaches them, each answering its
// request at once: "enable" writes the entry that starts this program's own
// executable, "disable" removes it, "is_enabled" answers a boolean.
void autostart_enable(Request& request, const AutostartApplication& application);
void autostart_disable(Request& request, const AutostartApplication& application);
void autostart_is_enabled(Request& request, const AutostartApplication& application);

}  // namespace brrap
