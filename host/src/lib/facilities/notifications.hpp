// The desktop-notification facility, as the host itself uses it (the page is
// granted none of it): notifications on the desktop's service
// (org.freedesktop.Notifications on the session bus), and whether the
// desktop says that a screen reader runs. Nothing here waits for the bus:
// every call is sent and answered later, and a desktop without the service
// only sees the calls fail.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace brrap {

// One notification of its own at a time: a newer one replaces it.
class DesktopNotifications {
 public:
  DesktopNotifications();
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // `app_name` is the program's name, as the service shows it.
  void show(const std::string& app_name, const std::string& summary, const std::string& body);
  // Closes what `show` put up, also when the service has not yet answered
  // with its id.
  void withdraw();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Calls `then` (at once, or once the accessibility bus has answered) when
// the desktop says that a screen reader runs: GNOME's screen-reader setting,
// or the accessibility bus's org.a11y.Status ScreenReaderEnabled. Does
// nothing otherwise.
void when_screen_reader_runs(std::function<void()> then);

}  // namespace brrap
