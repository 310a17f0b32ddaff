// The real program on a private desktop (X server with a window manager,
// session bus with a tray, ALSA routed into a capture file), with a
// WebDriver attached to its page: the end-to-end tests' fixture.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop.hpp"
#include "servers.hpp"
#include "webdriver.hpp"

namespace brrap::test {

struct ProgramOptions {
  // Extra environment for the program (the session kind, say).
  EnvChanges env = {};
  // Attach a WebDriver to the page.
  bool drive_page = true;
  // An accessibility bus on the desktop, and the program on it, for a
  // screen reader to read.
  bool accessibility = false;
  // Orca and a notification service on the desktop, started before the
  // program; implies `accessibility`.
  bool screen_reader = false;
  // A Wayland session on this compositor, which says how idle the user is.
  std::optional<CompositorKind> compositor = std::nullopt;
  // The program to run, when not the one this build made.
  std::string program = program_path();
};

// The WebKitWebProcess among the program's descendants (it runs inside the
// sandbox's own processes); 0 when there is none.
pid_t web_process_of(pid_t program);

// The program itself, which its watch (the process a test starts) runs as
// its one child; 0 while there is none.
pid_t watched_program(pid_t watch);

class ProgramSession {
 public:
  explicit ProgramSession(ProgramOptions options = {});
  ~ProgramSession();

  Desktop& desktop() { return desktop_; }
  X11Client& x11() { return desktop_.x11(); }
  AlsaCapture& audio() { return desktop_.audio(); }
  ChildProcess& program() { return *program_; }
  WebDriver& page() { return *driver_; }
  Orca& orca() { return desktop_.orca(); }
  // A new driver session, for a page loaded again after its process ended
  // (the driver's session ends with the process).
  void attach_to_page_again();
  // Reads the program's accessibility tree; needs `accessibility`.
  ScreenReader screen_reader() const { return desktop_.screen_reader(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // When the program was started.
  Clock::time_point started() const { return started_; }

  // Invokes a page command through the page's own bridge and answers the
  // host's envelope: {"ok": value} or {"error": text}.
  nlohmann::json invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

  // Waits until the program's standard output holds `text` after offset
  // `from`, and answers the offset just past it, or nullopt.
  std::optional<std::size_t> wait_for_output(const std::string& text, std::chrono::milliseconds timeout,
                                             std::size_t from = 0);
  // How often `text` stands in the program's standard output.
  std::size_t count_output(const std::string& text);

  // Keyboard-and-pointer activity as the X server sees it, or the
  // compositor when there is one: the idle time starts again from 0.
  void user_input();

 private:
  TempDir dir_;
  std::string inspector_;
  Desktop desktop_;
  std::unique_ptr<ChildProcess> program_;
  std::unique_ptr<WebDriver> driver_;
  Clock::time_point started_;
};

}  // namespace brrap::test
