#include "servers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brrap::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "brrap-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Profile::Profile() : home_(dir_.path() / "home") {
  for (const auto& [key, value] : env()) fs::create_directories(*value);
}

EnvChanges Profile::env() const {
  return {{"HOME", home_.string()},
          {"XDG_CONFIG_HOME", (home_ / ".config").string()},
          {"XDG_DATA_HOME", (home_ / ".local/share").string()},
          {"XDG_CACHE_HOME", (home_ / ".cache").string()},
          {"XDG_STATE_HOME", (home_ / ".local/state").string()}};
}

namespace {

// Made, and entered, while the process starts: before any test, and before
// GLib or GTK read HOME or the session bus's address, or ALSA its
// configuration.
struct ProcessProfile {
  ProcessProfile() : silent_audio(profile.home().parent_path() / "silent-audio.conf") {
    for (const auto& [key, value] : profile.env()) setenv(key.c_str(), value->c_str(), 1);
    // The machine's ALSA configuration makes the default device whatever
    // its desktop plays through: a GNOME desktop's is PipeWire's plugin,
    // which with no server running fails the program's sound and leaks as
    // it is unloaded, and with one running plays into the user's speakers.
    // A test that hears nothing still plays into a device of its own.
    std::ofstream(silent_audio) << "# A device that takes every sound and plays it nowhere.\n"
                                   "pcm.!default { type null }\n";
    setenv("ALSA_CONFIG_PATH", silent_audio.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (profile.home() / "no-bus").string()).c_str(),
           1);
    // This process's own GLib (libsoup's proxy settings, GTK's) keeps its
    // settings in memory: dconf's client would keep a file in the runtime
    // directory, or where HOME is when there is none, and its worker keeps
    // GLib's shared session-bus connection, with exit-on-close, for the life
    // of the process: a desktop's bus that stops in a static destructor then
    // ends a passing test with SIGTERM. The programs it starts inherit that.
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  Profile profile;
  fs::path silent_audio;
};

const ProcessProfile entered_profile;

}  // namespace

const Profile& process_profile() { return entered_profile.profile; }

EnvChanges silent_audio() { return {{"ALSA_CONFIG_PATH", entered_profile.silent_audio.string()}}; }

UserEnvironment::UserEnvironment(const fs::path& home) {
  for (const auto& [key, value] : process_profile().env()) {
    const char* now = std::getenv(key.c_str());
    saved_[key] = now ? std::optional<std::string>(now) : std::nullopt;
    unsetenv(key.c_str());
  }
  setenv("HOME", home.c_str(), 1);
}

UserEnvironment::~UserEnvironment() {
  for (const auto& [key, value] : saved_) {
    if (value)
      setenv(key.c_str(), value->c_str(), 1);
    else
      unsetenv(key.c_str());
  }
}

namespace {

std::vector<std::string> merged_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // Whatever HOME this process has now (a test may stand in for the user
  // with one), a child keeps to a private profile.
  for (const auto& [key, value] : process_profile().env()) env[key] = *value;
  for (const auto& [key, value] : changes) {
    if (value)
      env[key] = *value;
    else
      env.erase(key);
  }
  // Nor does it ever reach the machine's sound: without a configuration of
  // the test's own it has the silent one.
  if (!env.contains("ALSA_CONFIG_PATH"))
    env["ALSA_CONFIG_PATH"] = *silent_audio().at("ALSA_CONFIG_PATH");
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads one line the child writes on a pipe (a display number, a bus
// address), waiting at most the given time.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const EnvChanges& env,
                           const fs::path& log_dir) {
  // Children are started from several threads in the stress tests.
  static std::atomic<int> counter = 0;
  std::string stem = fs::path(argv.at(0)).filename().string() + "-" + std::to_string(++counter);
  out_path_ = log_dir / (stem + ".out");
  err_path_ = log_dir / (stem + ".err");
  auto envp_strings = merged_environment(env);
  auto envp = pointers(envp_strings);
  auto args = pointers(argv);
  int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A process group of its own, so that stop() also ends what it started.
    setpgid(0, 0);
    // A test that crashes or is killed runs no destructor: its servers
    // would live on with nobody to stop them. (The signal comes when the
    // forking thread ends; the tests start children from their main thread.)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(err);
}

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::out() const { return read_file(out_path_); }
std::string ChildProcess::err() const { return read_file(err_path_); }

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      // Whatever the child left in its group goes too, while the unreaped
      // child still holds its number: once reaped, the number is free, and
      // on a busy machine soon another process's group (pid_max is often
      // 32768).
      kill(-pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool ChildProcess::running() { return !wait_exit(0ms); }

void ChildProcess::signal(int signo) {
  if (!status_) kill(pid_, signo);
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  if (!status_) {
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (!wait_exit(3s)) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }
}

Xvfb::Xvfb() { start({}); }

Xvfb::Xvfb(int number) { start(":" + std::to_string(number)); }

Xvfb::Xvfb(WithoutScreenSaver) { start({}, false); }

void Xvfb::start(const std::string& display_argument, bool screen_saver) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // -displayfd lets the server pick a free display number (or confirm the
  // one given) and tell us once it accepts clients; -noreset keeps its idle
  // counter across the connection-per-query clients.
  std::vector<std::string> argv{"Xvfb"};
  if (!display_argument.empty()) argv.push_back(display_argument);
  argv.insert(argv.end(),
              {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", screen_saver ? "+extension" : "-extension", "MIT-SCREEN-SAVER"});
  server_.emplace(std::move(argv), EnvChanges{}, dir_.path());
  close(fds[1]);
  auto number = read_line(fds[0], 20s);
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + server_->err());
  display_ = ":" + number;
}

Xvfb::~Xvfb() = default;
pid_t Xvfb::pid() const { return server_->pid(); }

SessionBus::SessionBus() { start("unix:dir=" + dir_.path().string()); }

SessionBus::SessionBus(const fs::path& socket) {
  start("unix:path=" + socket.string());
  address_ = "unix:path=" + socket.string();
}

SessionBus::SessionBus(const WithServices& services) {
  start("unix:dir=" + dir_.path().string(), services);
}

void SessionBus::start(const std::string& listen, const WithServices& services) {
  auto config = dir_.path() / "session.conf";
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)"
      << listen << R"(</listen>
  <auth>EXTERNAL</auth>
)" << (services.dir.empty() ? "" : "  <servicedir>" + services.dir.string() + "</servicedir>\n")
      << R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                           "--config-file=" + config.string(),
                                           "--print-address=" + std::to_string(fds[1])},
                  services.env, dir_.path());
  close(fds[1]);
  address_ = read_line(fds[0], 20s);
  close(fds[0]);
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start: " + daemon_->err());
}

SessionBus::~SessionBus() = default;
pid_t SessionBus::pid() const { return daemon_->pid(); }

int unused_display_number(int from) {
  auto sockets = read_file("/proc/net/unix");
  for (int number = from;; ++number) {
    auto socket = "/tmp/.X11-unix/X" + std::to_string(number) + "\n";
    auto lock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (sockets.find(socket) == std::string::npos && !fs::exists(lock)) return number;
  }
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> left_out_by_setup(const std::string& package) {
  std::istringstream record(read_file(fs::path(source_dir()) / ".deps-left-out"));
  for (std::string line; std::getline(record, line);) {
    auto tab = line.find('\t');
    if (tab != std::string::npos && line.substr(0, tab) == package) return line.substr(tab + 1);
  }
  return std::nullopt;
}

bool long_soak() {
  const char* value = std::getenv("BRRAP_LONG_SOAK");
  return value && std::string_view(value) == "1";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string program_path() { return BRRAP_BINARY; }
std::string source_dir() { return BRRAP_SOURCE_DIR; }

}  // namespace brrap::test
