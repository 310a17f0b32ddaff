#include "program_session.hpp"

namespace brrap::test {

ProgramSession::ProgramSession(ProgramOptions options)
    : desktop_({.audio = true,
                .accessibility = options.accessibility || options.screen_reader,
                .notifications = options.screen_reader,
                .screen_reader = options.screen_reader,
                .compositor = options.compositor}) {
  std::string inspector = "127.0.0.1:" + std::to_string(free_port());
  EnvChanges env;
  env["BRRAP_SOURCE_DIR"] = source_dir() + "/host";
  if (options.drive_page) {
    env["WEBKIT_INSPECTOR_SERVER"] = inspector;
    env["BRRAP_AUTOMATION"] = "1";
  }
  for (const auto& [key, value] : options.env) env[key] = value;
  started_ = Clock::now();
  program_ = desktop_.launch(env, options.program);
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

std::size_t ProgramSession::count_output(const std::string& text) {
  auto out = program_->out();
  std::size_t count = 0;
  for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++count;
  return count;
}

void ProgramSession::user_input() {
  if (desktop_.has_compositor())
    return desktop_.compositor().user_input();
  ChildProcess xdotool({"xdotool", "mousemove_relative", "--", "3", "3"},
                       {{"DISPLAY", desktop_.xvfb().display()}}, dir_.path());
  if (xdotool.wait_exit(10s) != 0) throw std::runtime_error("xdotool failed: " + xdotool.err());
}

}  // namespace brrap::test
