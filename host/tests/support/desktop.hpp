// A private desktop for tests of the real program: an X server with a window
// manager, a session bus with a tray (our StatusNotifierWatcher), and a
// runtime directory of its own; and the program started into it.
#pragma once

#include <memory>

#include "servers.hpp"
#include "status_notifier.hpp"
#include "x11_client.hpp"

namespace brrap::test {

class Desktop {
 public:
  // `lost_registrations`: see TestWatcher.
  explicit Desktop(int lost_registrations = 0);

  const Xvfb& xvfb() const { return xvfb_; }
  const SessionBus& bus() const { return bus_; }
  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }
  TestWatcher& watcher() { return watcher_; }
  X11Client& x11() { return *x11_; }

  // What the program needs to run here; `extra` adds or overrides.
  EnvChanges environment(const EnvChanges& extra = {}) const;
  // Starts the program (this build's unless another is named) in this
  // desktop.
  std::unique_ptr<ChildProcess> launch(const EnvChanges& extra = {},
                                       const std::string& program = program_path()) const;

 private:
  TempDir logs_;
  TempDir runtime_;
  Xvfb xvfb_;
  WindowManager window_manager_;
  SessionBus bus_;
  TestWatcher watcher_;
  std::unique_ptr<X11Client> x11_;
};

}  // namespace brrap::test
