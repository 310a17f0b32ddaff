#include "notifications.hpp"

#include <regex>
#include <stdexcept>

#include "accessibility.hpp"

namespace brrap::test {

NotificationDaemon::NotificationDaemon(const SessionBus& bus, const EnvChanges& env,
                                       const std::filesystem::path& log_dir) {
  daemon_.emplace(std::vector<std::string>{"/usr/lib/notification-daemon/notification-daemon"}, env,
                  log_dir);
  if (!wait_until([&] { return name_has_owner(bus.address(), "org.freedesktop.Notifications"); }, 20s))
    throw std::runtime_error("notification-daemon did not start: " + daemon_->err());
  // The daemon's signals, as they leave it: they tell what it closed and why.
  monitor_.emplace(std::vector<std::string>{"gdbus", "monitor", "--address", bus.address(), "--dest",
                                            "org.freedesktop.Notifications"},
                   env, log_dir);
  if (!wait_until([&] { return monitor_->out().find("is owned by") != std::string::npos; }, 10s))
    throw std::runtime_error("gdbus monitor did not see the notification service: " + monitor_->err());
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> NotificationDaemon::closed() const {
  static const std::regex signal(R"(NotificationClosed \(uint32 (\d+), uint32 (\d+)\))");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  auto text = monitor_->out();
  for (std::sregex_iterator it(text.begin(), text.end(), signal), end; it != end; ++it)
    out.emplace_back(std::stoul((*it)[1]), std::stoul((*it)[2]));
  return out;
}

}  // namespace brrap::test
