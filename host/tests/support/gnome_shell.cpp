#include "gnome_shell.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "accessibility.hpp"

namespace brrap::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotificationService = "/usr/share/dbus-1/services/org.gnome.Shell.Notifications.service";
// The shell lets only a few callers list its windows: the desktop portal's
// GNOME backend is one, and a test's connection stands in its place.
constexpr std::uint32_t kEscape = 0xff1b;
constexpr const char* kIntrospectCaller = "org.freedesktop.impl.portal.desktop.gnome";

std::string last_lines(const std::string& text, std::size_t count) {
  auto lines = lines_of(text);
  std::string out;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    out += lines[i] + "\n";
  return out;
}

}  // namespace

std::optional<std::string> gnome_shell_missing() {
  for (const char* package : {"gnome-shell", "gnome-shell-extension-appindicator"})
    if (auto reason = left_out_by_setup(package)) return reason;
  if (!fs::exists("/usr/bin/gnome-shell"))
    return "GNOME Shell is not installed (`make deps-test` installs it)";
  if (!fs::exists(fs::path("/usr/share/gnome-shell/extensions") / kAppIndicatorExtension))
    return "GNOME Shell's AppIndicator extension is not installed (`make deps-test` installs it)";
  return std::nullopt;
}

GnomeShell::GnomeShell(GnomeShellOptions options)
    : runtime_(dir_.path() / "runtime"), services_(dir_.path() / "services"), extra_env_(options.env) {
  fs::create_directories(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all);
  // The shell's notifications are a service of their own that it starts
  // through the bus; nothing else of the machine's is started there.
  fs::create_directories(services_);
  if (fs::exists(kNotificationService)) fs::copy_file(kNotificationService, services_ / "notifications.service");
  display_ = (runtime_ / "wayland-brrap").string();
  for (const auto& dir : options.data_dirs) data_dirs_ += dir.string() + ":";
  data_dirs_ += "/usr/local/share:/usr/share";
  EnvChanges service_env = profile_.env();
  service_env["XDG_RUNTIME_DIR"] = runtime_.string();
  service_env["XDG_DATA_DIRS"] = data_dirs_;
  service_env["GSETTINGS_BACKEND"] = "keyfile";
  service_env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus_.address();
  bus_.emplace(SessionBus::WithServices{services_, service_env});

  // GSettings' keyfile backend: what the shell and the programs in its
  // session read is this profile's file, and nothing needs dconf's writer.
  auto settings = fs::path(*profile_.env().at("XDG_CONFIG_HOME")) / "glib-2.0" / "settings";
  fs::create_directories(settings);
  std::ofstream(settings / "keyfile") << "[org/gnome/shell]\n"
                                      << "enabled-extensions=['" << kAppIndicatorExtension << "']\n"
                                      << "disable-user-extensions=false\n"
                                      // The tour a new user is offered would hold the focus.
                                      << "welcome-dialog-last-shown-version='999'\n"
                                      << "\n[org/gnome/desktop/a11y/applications]\n"
                                      << "screen-reader-enabled="
                                      << (options.screen_reader ? "true" : "false") << "\n";

  {
    ChildProcess query({"gnome-shell", "--version"}, {}, dir_.path());
    query.wait_exit(20s);
    auto text = query.out();
    auto at = text.find_last_of(' ');
    version_ = at == std::string::npos ? text : text.substr(at + 1);
    while (!version_.empty() && std::isspace(static_cast<unsigned char>(version_.back()))) version_.pop_back();
  }

  std::vector<std::string> argv{"gnome-shell",    "--headless", "--wayland", "--no-x11",
                                "--virtual-monitor", "1280x800", "--wayland-display=" + display_};
  // A machine run by systemd has logind's seats in /run, and the shell
  // then looks for a logind session of its own, which a test has not (Shell
  // 48 stops there). A mount namespace of the shell's own hides them from
  // it alone; the machine's /run is untouched.
  if (fs::exists("/run/systemd/seats")) {
    std::vector<std::string> hidden{"unshare", "--mount", "--propagation", "private"};
    if (geteuid() != 0) hidden.insert(hidden.begin() + 1, "--map-root-user");
    hidden.insert(hidden.end(), {"sh", "-c", "mount -t tmpfs brrap /run/systemd && exec \"$@\"", "sh"});
    argv.insert(argv.begin(), hidden.begin(), hidden.end());
  }
  EnvChanges env = environment();
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["XDG_CURRENT_DESKTOP"] = "GNOME";
  for (const auto& [key, value] : extra_env_) env[key] = value;
  shell_.emplace(argv, env, dir_.path());

  auto fail = [&](const std::string& why) {
    throw std::runtime_error("GNOME Shell " + version_ + " " + why + ":\n" + last_lines(log(), 30));
  };
  for (const char* name : {"org.gnome.Mutter.IdleMonitor", "org.kde.StatusNotifierWatcher",
                           "org.gnome.Mutter.RemoteDesktop"})
    if (!wait_until([&] { return !shell_->running() || name_has_owner(bus_->address(), name); }, 90s,
                    100ms) ||
        !shell_->running())
      fail(std::string("did not come up with ") + name);

  glib::Error error;
  connection_ = glib::take_ref(g_dbus_connection_new_for_address_sync(
      bus_->address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection_) fail("had a bus nobody could reach: " + error.message());

  // The session lasts as long as this connection: Mutter ends it when its
  // owner leaves the bus.
  auto created = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                      "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
  const char* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  remote_session_ = path;
  remote("Start", nullptr);
  // The shell starts in its overview, where a new window is not given the
  // focus; a person leaves it with Escape before starting a program.
  if (!wait_until(
          [&] {
            if (!overview_active()) return true;
            keys({kEscape});
            return !overview_active();
          },
          20s, 500ms))
    fail("stayed in its overview");
}

bool GnomeShell::overview_active() const {
  auto reply = call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"));
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  glib::VariantPtr owned(value);
  return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

GnomeShell::~GnomeShell() {
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_.reset();
  if (shell_) shell_->stop();
}

int GnomeShell::major_version() const { return std::atoi(version_.c_str()); }

EnvChanges GnomeShell::environment(const EnvChanges& extra) const {
  EnvChanges env = profile_.env();
  env["XDG_RUNTIME_DIR"] = runtime_.string();
  env["XDG_DATA_DIRS"] = data_dirs_;
  env["XDG_SESSION_TYPE"] = "wayland";
  // By its name in the runtime folder: the web engine's sandbox lets its
  // page process reach the display only there.
  env["WAYLAND_DISPLAY"] = fs::path(display_).filename().string();
  env["GDK_BACKEND"] = "wayland";
  env["DISPLAY"] = std::nullopt;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus_.address();
  env["GSETTINGS_BACKEND"] = "keyfile";
  for (const auto& [key, value] : extra) env[key] = value;
  return env;
}

std::string GnomeShell::log() const { return shell_ ? shell_->err() + shell_->out() : ""; }

glib::VariantPtr GnomeShell::call(const char* name, const char* path, const char* interface,
                                  const char* method, GVariant* args) const {
  glib::Error error;
  glib::VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), name, path, interface, method,
                                                     args, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000,
                                                     nullptr, error.out()));
  if (!reply)
    throw std::runtime_error(std::string("GNOME Shell's ") + interface + "." + method +
                             " failed: " + error.message());
  return reply;
}

void GnomeShell::remote(const char* method, GVariant* args) {
  call("org.gnome.Mutter.RemoteDesktop", remote_session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
       method, args);
}

std::uint64_t GnomeShell::idletime() const {
  auto reply = call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                    "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr);
  std::uint64_t ms = 0;
  g_variant_get(reply.get(), "(t)", &ms);
  return ms;
}

void GnomeShell::pointer_motion() {
  // Back and forth, so that the pointer never rests against an edge, where
  // a move is no move at all.
  static int sign = 1;
  sign = -sign;
  remote("NotifyPointerMotionRelative", g_variant_new("(dd)", 3.0 * sign, 3.0 * sign));
}

void GnomeShell::keys(const std::vector<std::uint32_t>& keysyms) {
  for (auto keysym : keysyms) remote("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE));
  for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
    remote("NotifyKeyboardKeysym", g_variant_new("(ub)", *it, FALSE));
}

std::vector<std::string> GnomeShell::tray_items() const {
  auto reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                    "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  glib::VariantPtr owned(value);
  std::vector<std::string> out;
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) return out;
  gsize count = 0;
  std::unique_ptr<const gchar*, glue::Deleter<g_free>> items(g_variant_get_strv(value, &count));
  for (gsize i = 0; i < count; ++i) out.emplace_back(items.get()[i]);
  return out;
}

}  // namespace brrap::test
