// Desktop notifications, as the host itself uses them (no facility: the
// page reaches none of it): notifications on the desktop's service
// (org.freedesktop.Notifications on the session bus), and whether the
// desktop says that a screen reader runs. Nothing here waits for the bus:
// every call is sent and answered later, and a desktop without the service
// only sees the calls fail.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace brrap {

// Whose notifications they are, as the desktop tells it: the program's
// name, its icon by the name the icon theme knows it by, and its desktop
// entry's name (without ".desktop"), through which a desktop finds the
// program's own name and icon.
struct NotificationSender {
  std::string app_name;
  std::string icon_name;
  std::string desktop_entry;
};

// How long a notification's call waits for the service's answer. A service
// that has not answered by then may still show it, with an id we never
// learn and so can never close: it is sent nothing more.
inline constexpr int kNotifyTimeoutMs = 25000;

// One notification of its own at a time, whatever the service does: a newer
// one replaces it, and is not sent while the service has yet to answer for
// the one before (it follows the answer, as its replacement). An answer
// that comes after the notification was withdrawn is closed at once.
class DesktopNotifications {
 public:
  explicit DesktopNotifications(NotificationSender sender);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(const std::string& summary, const std::string& body);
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
