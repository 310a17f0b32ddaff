// A real GNOME Shell session for tests, headless on a virtual monitor, as
// most Debian desktops run: its own session bus (which starts the shell's
// notification service), a system bus of its own with nobody on it, its
// own runtime folder and a profile whose settings are a keyfile in it, so
// that nothing reaches the machine's session, bus, settings or logind. The
// tray is GNOME's AppIndicator extension, enabled before the shell starts.
// Input comes through a Mutter RemoteDesktop session, as a remote user's
// does, and so counts as the user's for the idle monitor.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "glue/glib.hpp"
#include "servers.hpp"

namespace brrap::test {

// The extension that shows StatusNotifierItems in the shell's top bar.
inline constexpr const char* kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";

// Why no GNOME Shell session can start here: the shell or the extension is
// not installed (set-up left it out, or the machine is not set up for the
// tests). Tests skip with the reason.
std::optional<std::string> gnome_shell_missing();

struct GnomeShellOptions {
  // The desktop's screen-reader setting.
  bool screen_reader = false;
  // Data folders before the system's, where the shell finds icons and
  // desktop entries (a private prefix a program was installed into).
  std::vector<std::filesystem::path> data_dirs = {};
  // What the shell's own processes need more (the sound server's runtime
  // folder, where Mutter's screen casts meet PipeWire).
  EnvChanges env = {};
};

class GnomeShell {
 public:
  // Returns once the shell has its idle monitor and the extension's
  // watcher on the bus, and a RemoteDesktop session is open.
  explicit GnomeShell(GnomeShellOptions options = {});
  ~GnomeShell();
  GnomeShell(const GnomeShell&) = delete;
  GnomeShell& operator=(const GnomeShell&) = delete;

  const SessionBus& bus() const { return *bus_; }
  const SessionBus& system_bus() const { return system_bus_; }
  // "43.9", "48.7".
  const std::string& version() const { return version_; }
  int major_version() const;
  // What a program started in this session has: its bus, its Wayland
  // display, its profile and settings. `extra` adds or overrides.
  EnvChanges environment(const EnvChanges& extra = {}) const;
  // What the shell wrote so far.
  std::string log() const;

  // The shell's idle monitor, in milliseconds.
  std::uint64_t idletime() const;
  // A small pointer move, as a person's hand makes.
  void pointer_motion();
  // A key combination, pressed in order and let go in reverse, keysyms as
  // X names them (XK_Alt_L, XK_F4).
  void keys(const std::vector<std::uint32_t>& keysyms);
  // The items the extension's watcher lists, as it names them:
  // ":1.25@/org/ayatana/NotificationItem/tray_icon".
  std::vector<std::string> tray_items() const;

 private:
  glib::VariantPtr call(const char* name, const char* path, const char* interface, const char* method,
                        GVariant* args) const;
  void remote(const char* method, GVariant* args);
  bool overview_active() const;

  TempDir dir_;
  Profile profile_;
  std::filesystem::path runtime_, services_;
  SessionBus system_bus_;
  std::optional<SessionBus> bus_;
  std::string display_, version_, data_dirs_;
  EnvChanges extra_env_;
  std::optional<ChildProcess> shell_;
  glib::RefPtr<GDBusConnection> connection_;
  std::string remote_session_;
};

}  // namespace brrap::test
