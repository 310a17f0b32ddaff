// The desktop's notification service for tests: Debian's notification-daemon
// (GNOME's fallback daemon) on the desktop's display and session bus, where
// a screen reader reads its bubbles, and a record of the notifications it
// closes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "servers.hpp"

namespace brrap::test {

class NotificationDaemon {
 public:
  // Returns once the daemon holds org.freedesktop.Notifications.
  NotificationDaemon(const SessionBus& bus, const EnvChanges& env,
                     const std::filesystem::path& log_dir);

  // The freedesktop reasons of NotificationClosed.
  enum class Closed : std::uint32_t { Expired = 1, Dismissed = 2, ByCall = 3, Undefined = 4 };
  // Each NotificationClosed signal so far, in order: the id and the reason.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> closed() const;

 private:
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> monitor_;
};

}  // namespace brrap::test
