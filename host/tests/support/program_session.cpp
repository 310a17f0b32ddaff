/*
 * Runs the whole program on a desktop of its own and gives a test its handles: a WebDriver in the
 * page, the program's output and simulated user input. The desktop comes up first, then the
 * program, then the driver, which needs the inspector address that the program was given; they are
 * taken down in reverse. Page calls need a session with `drive_page`, as there is no driver
 * otherwise. The two process searches read /proc and use no session state.
 */
#include "program_session.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace brrap::test {

ProgramSession::ProgramSession(ProgramOptions options)
    : desktop_({.audio = true,
                .accessibility = options.accessibility || options.screen_reader,
                .notifications = options.screen_reader,
                .screen_reader = options.screen_reader,
                .compositor = options.compositor}) {
  inspector_ = "127.0.0.1:" + std::to_string(free_port());
  EnvChanges env;
  env["BRRAP_SOURCE_DIR"] = source_dir() + "/host";
  if (options.drive_page) {
    env["WEBKIT_INSPECTOR_SERVER"] = inspector_;
    env["BRRAP_AUTOMATION"] = "1";
  }
  // Applied last, so a test's own values win over the ones set above.
  for (const auto& [key, value] : options.env) env[key] = value;
  // Taken just before the launch, so times measured from it include the program's start.
  started_ = Clock::now();
  program_ = desktop_.launch(env, options.program);
  if (options.drive_page) driver_ = std::make_unique<WebDriver>(inspector_, dir_.path());
}

void ProgramSession::attach_to_page_again() {
  // Assigning alone would build the new driver while the old one was still attached.
  driver_.reset();
  driver_ = std::make_unique<WebDriver>(inspector_, dir_.path());
}

ProgramSession::~ProgramSession() {
  driver_.reset();
  program_.reset();
}

nlohmann::json ProgramSession::invoke(const std::string& name, const nlohmann::json& args) {
  // WebDriver adds `done` as the last argument. A rejected message comes back as {transport: ...},
  // which tells a failed call from a command's own answer.
  return driver_->execute_async(
      "const [name, args, done] = arguments;"
      "window.webkit.messageHandlers.brrap.postMessage({cmd: name, args})"
      "  .then(done, e => done({transport: String(e)}));",
      {name, args});
}

std::optional<std::size_t> ProgramSession::wait_for_output(const std::string& text,
                                                           std::chrono::milliseconds timeout,
                                                           std::size_t from) {
  // The offset just past the match: "ready" in "abc ready" starts at 4 and gives 9. Used as the
  // next `from`, it skips what was already found.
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
  return occurrences(program_->out(), text);
}

pid_t watched_program(pid_t watch) {
  pid_t found = 0;
  int children = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    // atoi gives 0 for entries such as "self", which are no processes.
    if (pid <= 0) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read, so an unreadable one is skipped.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // Of "42 (a b) S 7" this leaves "S 7": the search from the right passes any parenthesis in the
    // name.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == watch) {
      found = pid;
      ++children;
    }
  }
  // With several children there is no telling which is meant, so that gives 0 just like having
  // none.
  return children == 1 ? found : 0;
}

// The WebKitWebProcess among the program's descendants (it runs inside the
// sandbox's own processes); 0 when there is none.
pid_t web_process_of(pid_t program) {
  // The table is read once in full and then walked, since a child may be listed before its parent.
  std::multimap<pid_t, pid_t> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, the parenthesis
    // closes it.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    if (!(rest >> state >> parent)) continue;
    children.emplace(parent, pid);
    names[pid] = line.substr(line.find('(') + 1, close - line.find('(') - 1);
  }
  std::vector<pid_t> pending{program};
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    // The kernel keeps 15 characters of a process name, so the last "s" of WebKitWebProcess is
    // missing.
    if (pid != program && names[pid].starts_with("WebKitWebProces")) return pid;
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) pending.push_back(it->second);
  }
  return 0;
}

void ProgramSession::user_input() {
  // With a compositor the input goes through it; otherwise xdotool moves the pointer on the X
  // display by 3 pixels each way.
  if (desktop_.has_compositor()) return desktop_.compositor().user_input();
  ChildProcess xdotool({"xdotool", "mousemove_relative", "--", "3", "3"},
                       {{"DISPLAY", desktop_.xvfb().display()}}, dir_.path());
  if (xdotool.wait_exit(10s) != 0) throw std::runtime_error("xdotool failed: " + xdotool.err());
}

}  // namespace brrap::test
