#include "program_session.hpp"

namespace brrap::test {

ProgramSession::ProgramSession(ProgramOptions options) {
  std::string inspector = "127.0.0.1:" + std::to_string(free_port());
  env_ = {{"DISPLAY", x_.display()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
          {"XDG_RUNTIME_DIR", dir_.path().string()},
          {"XDG_SESSION_TYPE", "x11"},
          {"BRRAP_SOURCE_DIR", source_dir() + "/host"},
          // No desktop accessibility bus here; without this GTK waits for one.
          {"NO_AT_BRIDGE", "1"}};
  if (options.drive_page) {
    env_["WEBKIT_INSPECTOR_SERVER"] = inspector;
    env_["BRRAP_AUTOMATION"] = "1";
  }
  for (const auto& [key, value] : options.env) env_[key] = value;
  program_.emplace(std::vector<std::string>{program_path()}, env_, dir_.path());
  if (options.drive_page) driver_ = std::make_unique<WebDriver>(inspector, dir_.path());
}

ProgramSession::~ProgramSession() {
  driver_.reset();
  program_.reset();
}

nlohmann::json ProgramSession::invoke(const std::string& name, const nlohmann::json& args) {
  return driver_->execute_async(
      "const [name, args, done] = arguments;"
      "window.webkit.messageHandlers.brrap.postMessage({cmd: name, args})"
      "  .then(done, e => done({transport: String(e)}));",
      {name, args});
}

std::optional<std::size_t> ProgramSession::wait_for_output(const std::string& text,
                                                           std::chrono::milliseconds timeout,
                                                           std::size_t from) {
  std::optional<std::size_t> end;
  wait_until(
      [&] {
        auto out = program_->out();
        auto at = out.find(text, from);
        if (at != std::string::npos) end = at + text.size();
        return end.has_value();
      },
      timeout);
  return end;
}

}  // namespace brrap::test
