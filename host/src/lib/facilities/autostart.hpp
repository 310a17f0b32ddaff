// The autostart facility: starting the program with the desktop session,
// through an XDG autostart entry in the user's autostart folder,
// $XDG_CONFIG_HOME/autostart/<app id>.desktop, whose Exec line runs the
// running program's executable with the launch arguments. Every desktop
// that follows the XDG autostart rules (GNOME, KDE Plasma, Xfce, and the
// systemd user session's generator) runs such an entry at login.
#pragma once

#include <filesystem>
#include <optional>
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

// Why a desktop would not start `program` as an entry names it, though the
// entry's rules let it be written: "%" is a field code to GLib's launcher
// and a specifier to systemd's autostart generator, which also takes "\"
// for an escape of its own. None when it would. The path must be absolute.
std::optional<std::string> unstartable_program(const std::filesystem::path& program);

// Writes the entry (and the folder, if missing) in place of whatever the
// file held, as a new regular file; refuses a program a desktop would not
// start (unstartable_program).
Result<void> enable_autostart(const AutostartEntry& entry);
// Removes the entry; done already when there is none.
Result<void> disable_autostart(const std::filesystem::path& file);
// The most an entry of ours takes; a larger file at its place is none.
inline constexpr std::size_t kLargestEntry = 64 * 1024;

// Whether a desktop would run the entry at login to start `program`: a
// regular file of at most kLargestEntry bytes, read without waiting (a FIFO
// at its place is no entry), whose [Desktop Entry] group GLib's launcher
// takes for an application (Type=Application, an Exec, a TryExec that is
// there), whose Exec starts `program`, shown in the current desktop and
// neither hidden nor turned off (Hidden=true, X-GNOME-Autostart-enabled=
// false, as some desktops' startup settings write). An entry that cannot
// be read is a failure.
Result<bool> autostart_enabled(const std::filesystem::path& file, const std::filesystem::path& program);

// The user's configuration folder by the XDG rules: XDG_CONFIG_HOME when it
// is an absolute path (a relative one is ignored), else ~/.config.
std::filesystem::path user_config_dir();

// Where the entry of the application `identifier` lies for this user.
std::filesystem::path autostart_entry_file(std::string_view identifier);

// The installed program's path: the running executable's, or, when that
// was replaced under it (an upgrade: the kernel names it "… (deleted)"),
// the program now installed at its place; a failure when there is none.
Result<std::filesystem::path> installed_program();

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
