/*
 * Builds the requested parts of a desktop in order of need and describes them as environment
 * variables. The constructor calls environment() while still building, so a service started there
 * sees only the parts made before it. launch() gives that environment to a child, while enter()
 * writes it into this process; process_desktop() does the latter once and then starts GTK.
 */
#include "desktop.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <stdexcept>

namespace brrap::test {

Desktop::Desktop(DesktopParts parts) {
  if (parts.x_server) {
    xvfb_.emplace();
    window_manager_.emplace(xvfb_->display());
    x11_ = std::make_unique<X11Client>(xvfb_->display());
  }
  if (parts.bus) bus_.emplace();
  if (parts.tray) {
    // The tray is on by default, so asking for no bus means turning the tray off as well.
    if (!bus_) throw std::logic_error("a tray needs the session bus");
    watcher_.emplace(*bus_, logs_.path(), parts.lost_registrations, parts.listing);
  }
  if (parts.audio) audio_.emplace();
  if (parts.accessibility) {
    if (!bus_) throw std::logic_error("an accessibility bus needs the session bus");
    // The environment is computed before accessibility_ is set, so this service still gets
    // NO_AT_BRIDGE, while those started below do not.
    accessibility_.emplace(*bus_, environment(), logs_.path());
  }
  if (parts.notifications) {
    if (!bus_ || !xvfb_)
      throw std::logic_error("a notification service needs the bus and the X server");
    notifications_.emplace(*bus_, environment(), logs_.path());
  }
  if (parts.screen_reader) {
    if (!accessibility_ || !xvfb_)
      throw std::logic_error("a screen reader needs the accessibility bus");
    orca_.emplace(*bus_, environment(), logs_.path());
  }
  // Last, so the services above were started without WAYLAND_DISPLAY. It takes only the bus
  // address and builds its own environment.
  if (parts.compositor)
    compositor_.emplace(*parts.compositor, bus_ ? std::optional(bus_->address()) : std::nullopt);
}

Desktop::~Desktop() = default;

EnvChanges Desktop::environment(const EnvChanges& extra) const {
  // Later assignments win: the profile first, then the session, then audio, and `extra` over them
  // all. An empty value means the variable is to be unset.
  EnvChanges env = profile_.env();
  env["XDG_RUNTIME_DIR"] = runtime_.path().string();
  env["WAYLAND_DISPLAY"] = std::nullopt;
  // GTK's accessibility bridge only where a screen reader's bus is there.
  if (!accessibility_) env["NO_AT_BRIDGE"] = "1";
  if (xvfb_) {
    env["DISPLAY"] = xvfb_->display();
    env["XDG_SESSION_TYPE"] = "x11";
    env["GDK_BACKEND"] = "x11";
  } else {
    env["DISPLAY"] = std::nullopt;
    env["XDG_SESSION_TYPE"] = "wayland";
  }
  // With an X server too, DISPLAY and GDK_BACKEND keep their X11 values and only the session type
  // changes to "wayland".
  if (compositor_) {
    env["WAYLAND_DISPLAY"] = compositor_->display();
    env["XDG_SESSION_TYPE"] = "wayland";
  }
  env["DBUS_SESSION_BUS_ADDRESS"] =
      bus_ ? bus_->address() : "unix:path=" + (runtime_.path() / "no-bus").string();
  for (const auto& [key, value] : audio_ ? audio_->env() : silent_audio()) env[key] = value;
  for (const auto& [key, value] : extra) env[key] = value;
  return env;
}

std::unique_ptr<ChildProcess> Desktop::launch(const EnvChanges& extra,
                                              const std::string& program) const {
  return std::make_unique<ChildProcess>(std::vector<std::string>{program}, environment(extra),
                                        logs_.path());
}

ScreenReader Desktop::screen_reader() const {
  if (!accessibility_) throw std::logic_error("a screen reader needs the accessibility bus");
  return ScreenReader(environment(), logs_.path());
}

void Desktop::enter() const {
  // Changes the whole process and is not undone. It must come before a library connects, and
  // before other threads run that may read the environment, as setenv is not thread-safe.
  for (const auto& [key, value] : environment()) {
    if (value)
      setenv(key.c_str(), value->c_str(), 1);
    else
      unsetenv(key.c_str());
  }
  if (audio_) audio_->apply_to_current_process();
}

Desktop& process_desktop() {
  // Two statics: the inner one owns the desktop, the outer one makes entering and starting GTK
  // happen once. If GTK fails, the exception leaves the outer one unset, so the next call tries
  // again with the same desktop.
  static Desktop& desktop = []() -> Desktop& {
    static Desktop started({.tray = false});
    started.enter();
    // GTK's settings are kept in memory, as everything in a test process
    // keeps them (see process_profile()).
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("gtk_init failed");
    return started;
  }();
  return desktop;
}

}  // namespace brrap::test
