// A private desktop for tests: an X server with a window manager, a session
// bus with a tray (our StatusNotifierWatcher), an accessibility bus, ALSA
// routed into a capture file, and a runtime directory and a user's profile
// of its own; a suite takes the parts it needs. The real program is started
// into it, or this process joins it.
#pragma once

#include <memory>
#include <optional>

#include "accessibility.hpp"
#include "alsa_capture.hpp"
#include "compositor.hpp"
#include "notifications.hpp"
#include "orca.hpp"
#include "servers.hpp"
#include "status_notifier.hpp"
#include "x11_client.hpp"

namespace brrap::test {

struct DesktopParts {
  // With a window manager. A desktop without one is a Wayland session, and
  // has no display.
  bool x_server = true;
  // Without one, the bus address names a socket nobody listens on, so that
  // nothing reaches the developer's own bus.
  bool bus = true;
  // Needs the bus.
  bool tray = true;
  // How many of the first registrations the tray acknowledges and forgets
  // (see TestWatcher).
  int lost_registrations = 0;
  ItemListing listing = ItemListing::name_at_path;
  bool audio = false;
  // Needs the bus: an accessibility bus beside it, and programs started
  // here on it, for a screen reader to read.
  bool accessibility = false;
  // Needs the bus and the X server: a notification service there.
  bool notifications = false;
  // Needs the accessibility bus: Orca reading this desktop, and the desktop
  // saying that a screen reader runs.
  bool screen_reader = false;
  // A Wayland compositor, started headless on the bus (if there is one), and
  // a Wayland session around it: the program's windows still go to the X
  // server, as an X11 program's go to Xwayland.
  std::optional<CompositorKind> compositor = std::nullopt;
};

class Desktop {
 public:
  explicit Desktop(DesktopParts parts = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Each part is there only when asked for.
  const Xvfb& xvfb() const { return *xvfb_; }
  X11Client& x11() { return *x11_; }
  const SessionBus& bus() const { return *bus_; }
  TestWatcher& watcher() { return *watcher_; }
  AlsaCapture& audio() { return *audio_; }
  Compositor& compositor() { return *compositor_; }
  bool has_compositor() const { return compositor_.has_value(); }
  // Reads a program's accessibility tree; needs the accessibility part.
  ScreenReader screen_reader() const;
  NotificationDaemon& notifications() { return *notifications_; }
  Orca& orca() { return *orca_; }
  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }
  // The HOME and XDG folders of whatever runs here.
  const Profile& profile() const { return profile_; }
  // XDG_CONFIG_HOME of the programs started here: what they would write
  // into the user's configuration (an autostart entry) lands here.
  std::filesystem::path config_dir() const { return profile_.env().at("XDG_CONFIG_HOME").value(); }

  // What a program needs to run here; `extra` adds or overrides.
  EnvChanges environment(const EnvChanges& extra = {}) const;
  // Starts the program (this build's unless another is named) in this
  // desktop.
  std::unique_ptr<ChildProcess> launch(const EnvChanges& extra = {},
                                       const std::string& program = program_path()) const;
  // This process's later connections (GTK's, the idle queries', ALSA's)
  // go to this desktop.
  void enter() const;

 private:
  TempDir logs_;
  TempDir runtime_;
  Profile profile_;
  std::optional<Xvfb> xvfb_;
  std::optional<WindowManager> window_manager_;
  std::unique_ptr<X11Client> x11_;
  std::optional<SessionBus> bus_;
  std::optional<TestWatcher> watcher_;
  std::optional<AlsaCapture> audio_;
  std::optional<AccessibilityBus> accessibility_;
  std::optional<NotificationDaemon> notifications_;
  std::optional<Orca> orca_;
  std::optional<Compositor> compositor_;
};

// The desktop GTK runs in for this test process, entered and GTK started
// on first use. GTK connects to one display for the life of the process, so
// every in-process test of one executable shares it.
Desktop& process_desktop();

}  // namespace brrap::test
