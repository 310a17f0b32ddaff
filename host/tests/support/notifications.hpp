// The desktop's notification service for tests: Debian's notification-daemon
// (GNOME's fallback daemon) on the desktop's display and session bus, where
// a screen reader reads its bubbles, and a record of the notifications it
// closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "servers.hpp"

namespace brrap::test {

// One Notify call as the service received it.
struct NotifyCall {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  // Each hint's value as GVariant prints it: "'zop.brrap.app'", "byte 0x02".
  std::map<std::string, std::string> hints;
};

// Every Notify call on a bus, whatever service takes it, read by a monitor
// connection of the test's own as the bus daemon passes it on.
class NotifyCalls {
 public:
  explicit NotifyCalls(const SessionBus& bus);
  ~NotifyCalls();
  NotifyCalls(const NotifyCalls&) = delete;
  NotifyCalls& operator=(const NotifyCalls&) = delete;
  std::vector<NotifyCall> received() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class NotificationDaemon {
 public:
  // Returns once the daemon holds org.freedesktop.Notifications.
  NotificationDaemon(const SessionBus& bus, const EnvChanges& env,
                     const std::filesystem::path& log_dir);

  // The freedesktop reasons of NotificationClosed.
  enum class Closed : std::uint32_t { Expired = 1, Dismissed = 2, ByCall = 3, Undefined = 4 };
  // Each NotificationClosed signal so far, in order: the id and the reason.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> closed() const;
  // Each Notify call the daemon was sent so far, in order.
  std::vector<NotifyCall> received() const { return calls_->received(); }

 private:
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> monitor_;
  std::unique_ptr<NotifyCalls> calls_;
};

}  // namespace brrap::test
