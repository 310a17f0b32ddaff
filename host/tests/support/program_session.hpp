// The real program under a private X server and session bus, with a
// WebDriver attached to its page: the end-to-end tests' fixture.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "servers.hpp"
#include "webdriver.hpp"

namespace brrap::test {

struct ProgramOptions {
  // Extra environment for the program (ALSA configuration, session kind).
  EnvChanges env;
  // Attach a WebDriver to the page.
  bool drive_page = true;
};

class ProgramSession {
 public:
  explicit ProgramSession(ProgramOptions options = {});
  ~ProgramSession();

  Xvfb& x() { return x_; }
  SessionBus& bus() { return bus_; }
  ChildProcess& program() { return *program_; }
  WebDriver& page() { return *driver_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The environment the program runs with, for helpers that join it.
  const EnvChanges& env() const { return env_; }

  // Invokes a page command through the page's own bridge and answers the
  // host's envelope: {"ok": value} or {"error": text}.
  nlohmann::json invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

  // Waits until the program's standard output holds `text` (counting from
  // `from`), and answers the offset just past it, or nullopt.
  std::optional<std::size_t> wait_for_output(const std::string& text, std::chrono::milliseconds timeout,
                                             std::size_t from = 0);

 private:
  TempDir dir_;
  Xvfb x_;
  SessionBus bus_;
  EnvChanges env_;
  std::optional<ChildProcess> program_;
  std::unique_ptr<WebDriver> driver_;
};

}  // namespace brrap::test
