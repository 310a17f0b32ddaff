/*
 * Starts a real KWin or sway, or the misbehaving helper, as a child process and waits until it is
 * ready. For a Compositor, the constructor prepares private directories and asks for the version,
 * then start() builds the environment and command line, launches the process and polls its socket
 * as a client would. end() removes the process but keeps the directories and the display path,
 * which the next start() must find again. Between those two calls there is no process to signal or
 * to ask for its pid.
 */
#include "compositor.hpp"

#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "glue/wayland.hpp"

namespace brrap::test {

namespace fs = std::filesystem;

namespace {

// sway will not run as root; a root test runs it as nobody, in directories
// nobody owns. Its socket still lets any user in.
constexpr uid_t compositor_uid = 65534;

fs::path find_program(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  throw std::runtime_error(name + " is not installed");
}

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface,
               std::uint32_t version) noexcept {
  // Called during the round trip in serves_idle(), whose map `data` is. A new name starts at 0,
  // and one announced several times, as with two seats, keeps its highest version.
  auto& globals = *static_cast<std::map<std::string, std::uint32_t>*>(data);
  globals[interface] = std::max(globals[interface], version);
}
// libwayland aborts on an event whose handler is null, so this must exist even though removals are
// ignored.
void on_global_remove(void*, wl_registry*, std::uint32_t) noexcept {}

// A client's view of it: connected, answered, with a seat and an idle
// protocol among its globals, whose idle protocols it answers. A
// compositor makes its socket before it has set up everything behind it.
std::optional<IdleProtocols> serves_idle(const std::string& display) {
  wayland::DisplayPtr connection(wl_display_connect(display.c_str()));
  if (!connection) return std::nullopt;
  std::map<std::string, std::uint32_t> globals;
  // Static because libwayland keeps the listener's address, not a copy of it.
  static const wl_registry_listener listener{on_global, on_global_remove};
  // Declared after the connection so that it is destroyed first: a proxy must go before its
  // display is disconnected.
  wayland::ProxyPtr<wl_registry, wl_registry_destroy> registry(
      wl_display_get_registry(connection.get()));
  wl_registry_add_listener(registry.get(), &listener, &globals);
  // When this returns, the globals that existed when the compositor handled the request have been
  // reported to on_global().
  if (wl_display_roundtrip(connection.get()) < 0) return std::nullopt;
  IdleProtocols idle;
  for (const char* name : {"ext_idle_notifier_v1", "org_kde_kwin_idle"})
    if (globals.contains(name)) idle[name] = globals[name];
  if (!globals.contains("wl_seat") || idle.empty()) return std::nullopt;
  return idle;
}

// The first line of `program --version`: which release of it runs here.
std::string version_of(const std::string& program, const fs::path& log_dir) {
  // Without the display variables, the program asked cannot reach the session the tests are run
  // from.
  ChildProcess asked({program, "--version"},
                     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, log_dir);
  if (!asked.wait_exit(20s)) return program + " (no version)";
  // Standard error is used only when standard output is empty. Text without a newline is kept
  // whole.
  std::string text = asked.out().empty() ? asked.err() : asked.out();
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string to_string(CompositorKind kind) { return kind == CompositorKind::kwin ? "KWin" : "sway"; }

std::string best_idle_protocol(const IdleProtocols& offered) {
  // Expects at least one protocol in the map: for an empty one it still names org_kde_kwin_idle.
  // start() does not succeed with an empty one.
  return offered.contains("ext_idle_notifier_v1") ? "ext_idle_notifier_v1" : "org_kde_kwin_idle";
}

std::string Compositor::offer() const {
  std::string text = version_ + " offers";
  for (const auto& [name, version] : idle_protocols_)
    text += " " + name + " version " + std::to_string(version);
  return text;
}

Compositor::Compositor(CompositorKind kind, std::optional<std::string> bus)
    : kind_(kind),
      bus_(std::move(bus)),
      runtime_(dir_.path() / "runtime"),
      home_(dir_.path() / "home") {
  fs::create_directories(runtime_);
  fs::create_directories(home_);
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  if (kind_ == CompositorKind::kwin) {
    // The installed binary carries a file capability, which a container
    // without that capability refuses to run; a copy has none.
    binary_ = dir_.path() / "kwin_wayland";
    fs::copy_file(find_program("kwin_wayland"), binary_);
  } else if (geteuid() == 0) {
    // Has to happen before start(), since the compositor then runs as this user and makes its
    // socket in the runtime directory.
    for (const auto& dir : {dir_.path(), runtime_, home_})
      if (chown(dir.c_str(), compositor_uid, compositor_uid) != 0)
        throw std::runtime_error("cannot hand " + dir.string() + " to the compositor's user");
  }
  // Comes after the copy is made, since for KWin it is the copy that is asked.
  version_ = version_of(kind_ == CompositorKind::kwin ? binary_.string() : "sway", dir_.path());
  start();
}

Compositor::~Compositor() = default;

void Compositor::start() {
  // Keeps the compositor away from the developer's own session. Without a bus the address names a
  // socket that is not there; left unset, D-Bus clients would look for a bus by themselves.
  EnvChanges env{
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"XDG_STATE_HOME", (home_ / ".local/state").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"WAYLAND_SOCKET", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", bus_.value_or("unix:path=" + (dir_.path() / "no-bus").string())}};
  std::vector<std::string> argv;
  if (kind_ == CompositorKind::kwin) {
    // Its fake input serves any client only when told to.
    env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
    argv = {binary_.string(), "--virtual", "--no-lockscreen", "--socket", "wayland-brrap"};
    // The name is chosen here, so KWin's path is known before it starts; sway's is found below.
    display_ = (runtime_ / "wayland-brrap").string();
  } else {
    env["WLR_BACKENDS"] = "headless";
    env["WLR_LIBINPUT_NO_DEVICES"] = "1";
    env["WLR_RENDERER"] = "pixman";
    // The ids given to setpriv must equal compositor_uid, or sway could not write to the
    // directories handed over in the constructor.
    if (geteuid() == 0)
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
              // The change of user clears the kill that follows the test's
              // end; this sets it again.
              "--pdeathsig", "KILL", "sway", "-c", "/dev/null"};
    else
      argv = {"sway", "-c", "/dev/null"};
  }
  process_.emplace(std::move(argv), env, dir_.path());

  // sway names its own socket, the first free "wayland-N" in its runtime
  // directory.
  const std::string previous = display_;
  // Run at each poll. For sway it clears display_ and looks again, which is why the earlier path
  // was saved first; on sway's first start that is empty and nothing is compared.
  auto found = [&] {
    if (kind_ == CompositorKind::sway) {
      display_.clear();
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(runtime_, ignored)) {
        auto name = entry.path().filename().string();
        // A "wayland-1.lock" lies beside the socket "wayland-1" and must not be taken for it.
        if (name.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock")
          display_ = entry.path().string();
      }
    }
    if (display_.empty() || !fs::exists(display_)) return false;
    // The file alone proves nothing: a killed compositor leaves its socket behind, which refuses
    // connections until the new process has replaced it.
    auto offered = serves_idle(display_);
    if (offered) idle_protocols_ = std::move(*offered);
    return offered.has_value();
  };
  // A process that dies ends the wait early, and the second check turns that into the error
  // instead of success.
  if (!wait_until([&] { return found() || !process_->running(); }, 60s, 100ms) || !process_->running())
    throw std::runtime_error(to_string(kind_) + " did not start: " + process_->err());
  if (!previous.empty() && previous != display_)
    throw std::runtime_error(to_string(kind_) + " came back at " + display_ + ", not " + previous);
}

void Compositor::end(int signo) {
  process_->signal(signo);
  // Forced to stop only when the signal has not ended it within 10 s.
  if (!process_->wait_exit(10s)) process_->stop();
  process_.reset();
}

void Compositor::user_input() {
  std::vector<std::string> argv;
  if (kind_ == CompositorKind::kwin)
    argv = {std::string(BRRAP_TEST_HELPERS_DIR) + "/test_fake_input"};
  else
    argv = {"wtype", "a"};
  ChildProcess input(argv, {{"WAYLAND_DISPLAY", display_}}, dir_.path());
  // Returns only after the input tool has exited with 0. A timeout gives an empty status, which
  // also differs from 0 and throws.
  if (input.wait_exit(10s) != 0) throw std::runtime_error(argv[0] + " failed: " + input.err());
}

HostileCompositor::HostileCompositor(const std::string& mode)
    : display_((dir_.path() / "wayland-hostile").string()) {
  process_.emplace(
      std::vector<std::string>{std::string(BRRAP_TEST_HELPERS_DIR) + "/test_hostile_compositor",
                               "--socket=" + display_, mode},
      EnvChanges{}, dir_.path());
  // Waits for the helper's "ready" line, or for its death, so that a helper that fails at once
  // does not cost the full 20 s.
  bool ready = wait_until(
      [&] { return process_->out().find("ready\n") != std::string::npos || !process_->running(); },
      20s);
  if (!ready || !process_->running())
    throw std::runtime_error("test_hostile_compositor did not start: " + process_->err());
}

std::size_t HostileCompositor::connections() const {
  // Counted afresh from the whole output, so the number covers every connection since the helper
  // started, closed ones too.
  auto out = process_->out();
  std::size_t n = 0;
  for (auto at = out.find("connected\n"); at != std::string::npos; at = out.find("connected\n", at + 1))
    ++n;
  return n;
}

}  // namespace brrap::test
