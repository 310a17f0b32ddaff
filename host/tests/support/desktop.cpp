#include "desktop.hpp"

namespace brrap::test {

Desktop::Desktop(int lost_registrations)
    : window_manager_(xvfb_.display()),
      watcher_(bus_, logs_.path(), lost_registrations),
      x11_(std::make_unique<X11Client>(xvfb_.display())) {}

EnvChanges Desktop::environment(const EnvChanges& extra) const {
  EnvChanges env{{"DISPLAY", xvfb_.display()},
                 {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                 {"XDG_RUNTIME_DIR", runtime_.path().string()},
                 {"XDG_SESSION_TYPE", "x11"},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"GDK_BACKEND", "x11"},
                 {"NO_AT_BRIDGE", "1"}};
  for (const auto& [key, value] : extra) env[key] = value;
  return env;
}

std::unique_ptr<ChildProcess> Desktop::launch(const EnvChanges& extra, const std::string& program) const {
  return std::make_unique<ChildProcess>(std::vector<std::string>{program},
                                        environment(extra), logs_.path());
}

}  // namespace brrap::test
