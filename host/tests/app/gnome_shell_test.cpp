// The installed program in a real GNOME Shell session, the desktop most
// users run: its tray icon through GNOME's own AppIndicator extension, its
// idle time from Mutter's monitor, input from a RemoteDesktop session, its
// sound through PipeWire's own ALSA plugin into PipeWire, as on a GNOME
// desktop, and its notification in the shell's own service.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "glue/glib.hpp"
#include "gnome_shell.hpp"
#include "notifications.hpp"
#include "sound_server.hpp"
#include "status_notifier.hpp"
#include "webdriver.hpp"

namespace brrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class InGnomeShell : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::gnome_shell_missing()) GTEST_SKIP() << *reason;
    if (auto reason = test::left_out(test::SoundServerKind::pipewire, test::AlsaPlugin::pipewire))
      GTEST_SKIP() << *reason;
    // Installed as a user's package installs it, so that the shell finds its
    // icons and desktop entry where it looks for every program's.
    test::ChildProcess install({"cmake", "--install",
                                fs::path(test::program_path()).parent_path().parent_path(), "--prefix",
                                prefix_.path()},
                               {}, logs_.path());
    ASSERT_EQ(install.wait_exit(120s), 0) << install.err();
  }

  void TearDown() override {
    if (!HasFailure()) return;
    if (program) std::cerr << "program stdout:\n" << program->out() << "program stderr:\n" << program->err();
    if (shell) std::cerr << "GNOME Shell " << shell->version() << ":\n" << shell->log();
  }

  void start_shell(bool screen_reader) {
    shell.emplace(test::GnomeShellOptions{.screen_reader = screen_reader,
                                          .data_dirs = {prefix_.path() / "share"}});
    sound.emplace(test::SoundServerKind::pipewire,
                  test::SoundServerOptions{.record = false,
                                           .plugin = test::AlsaPlugin::pipewire,
                                           .env = {{"DBUS_SYSTEM_BUS_ADDRESS", shell->system_bus().address()}}});
    // Every call to the extension's watcher, as the bus passes it on.
    registrations.emplace(
        std::vector<std::string>{"dbus-monitor", "--address", shell->bus().address(),
                                 "type='method_call',interface='org.kde.StatusNotifierWatcher',"
                                 "member='RegisterStatusNotifierItem'"},
        test::EnvChanges{}, logs_.path());
    ASSERT_TRUE(test::wait_until([&] { return !registrations->out().empty(); }, 10s))
        << registrations->err();
  }

  // The program in the shell's session, its page driven over WebDriver;
  // returns once its card watches.
  void start_program() {
    auto inspector = "127.0.0.1:" + std::to_string(test::free_port());
    test::EnvChanges env = shell->environment({{"WEBKIT_INSPECTOR_SERVER", inspector},
                                               {"BRRAP_AUTOMATION", "1"},
                                               // No accessibility bus in this session.
                                               {"NO_AT_BRIDGE", "1"}});
    for (const auto& [key, value] : sound->env())
      if (key != "XDG_RUNTIME_DIR") env[key] = value;
    driver.reset();
    program = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{(prefix_.path() / "bin" / "brrap").string()}, env, logs_.path());
    driver = std::make_unique<test::WebDriver>(inspector, logs_.path());
    ASSERT_TRUE(test::wait_until([&] { return card_text().find("Watching you...") != std::string::npos; }, 40s))
        << program->err();
  }

  std::string card_text() {
    try {
      return driver->page_text();
    } catch (...) {
      return "";
    }
  }

  std::size_t registered() const {
    return test::occurrences(registrations->out(), "member=RegisterStatusNotifierItem");
  }

  std::optional<std::size_t> wait_for_output(const std::string& text, std::chrono::milliseconds timeout,
                                             std::size_t from = 0) {
    std::optional<std::size_t> end;
    test::wait_until(
        [&] {
          auto at = program->out().find(text, from);
          if (at != std::string::npos) end = at + text.size();
          return end.has_value();
        },
        timeout);
    return end;
  }

  test::TrayItemClient tray() {
    std::vector<std::string> items;
    EXPECT_TRUE(test::wait_until([&] { return !(items = shell->tray_items()).empty(); }, 20s));
    auto& item = items.front();
    auto at = item.find('@');
    return test::TrayItemClient(shell->bus(), {item.substr(0, at), item.substr(at + 1)});
  }

  // What the extension said about the items it shows: its warnings and
  // errors, and the shell's script errors that name it.
  std::vector<std::string> extension_complaints() const {
    std::vector<std::string> found;
    for (const auto& line : test::lines_of(shell->log())) {
      bool extension = line.find("AppIndicator") != std::string::npos ||
                       line.find(test::kAppIndicatorExtension) != std::string::npos;
      bool complaint = line.find("WARNING") != std::string::npos || line.find("CRITICAL") != std::string::npos ||
                       line.find("ERROR") != std::string::npos;
      if (extension && complaint) found.push_back(line);
    }
    return found;
  }

  // The null sink's state as the server reports it (RUNNING, IDLE,
  // SUSPENDED), and the streams that play into the server.
  std::string sink_state() const {
    for (const auto& line : test::lines_of(sound->output_of({"pactl", "list", "short", "sinks"}))) {
      if (line.find(test::kNullSinkName) == std::string::npos) continue;
      return line.substr(line.find_last_of('\t') + 1);
    }
    return "";
  }
  std::string streams() const { return sound->output_of({"pactl", "list", "short", "sink-inputs"}); }

  // Resting: no stream of the program's open, the sink suspended. The
  // pointer keeps moving meanwhile, so that no nag comes to wake it.
  bool rests_within(std::chrono::milliseconds timeout) {
    return test::wait_until(
        [&] {
          shell->pointer_motion();
          return streams().empty() && sink_state() == "SUSPENDED";
        },
        timeout, 500ms);
  }

  void set_threshold(const std::string& preset) {
    auto settings = driver->find("button[aria-label='Settings']");
    ASSERT_TRUE(settings);
    driver->click(*settings);
    ASSERT_TRUE(test::wait_until([&] { return driver->find(".settings-save").has_value(); }, 5s));
    ASSERT_TRUE(test::wait_until([&] { return driver->at_rest(); }, 5s));
    auto button = driver->find_by_text("button", preset);
    ASSERT_TRUE(button) << card_text();
    driver->click(*button);
    auto stops = test::occurrences(program->out(), "Told to Stop 🔇");
    shell->pointer_motion();
    auto save = driver->find_by_text("button", "Save Changes");
    ASSERT_TRUE(save);
    driver->click(*save);
    ASSERT_TRUE(test::wait_until([&] { return test::occurrences(program->out(), "Told to Stop 🔇") > stops; }, 5s));
    ASSERT_TRUE(test::wait_until([&] { return card_text().find("Watching you...") != std::string::npos; }, 5s));
  }

  test::TempDir prefix_, logs_;
  std::optional<test::GnomeShell> shell;
  std::optional<test::SoundServer> sound;
  std::optional<test::ChildProcess> registrations;
  std::unique_ptr<test::ChildProcess> program;
  std::unique_ptr<test::WebDriver> driver;
};

TEST_F(InGnomeShell, TheTrayRegistersOncePerStartAndItsQuitEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start_shell(false));
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(test::wait_until([&] { return registered() == static_cast<std::size_t>(start); }, 20s))
        << registrations->out();
    auto menu = tray();
    auto entries = menu.menu();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, "Show");
    EXPECT_EQ(entries[1].label, "Quit");
    ASSERT_TRUE(menu.click("Quit"));
    EXPECT_EQ(program->wait_exit(20s), 0) << program->err();
    driver.reset();
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(registered(), 2u) << registrations->out();
  EXPECT_EQ(extension_complaints(), std::vector<std::string>{});
}

TEST_F(InGnomeShell, NagsStopsOnInputRestsBetweenAndTellsTheScreenReaderUser) {
  ASSERT_NO_FATAL_FAILURE(start_shell(true));
  test::NotifyCalls notices(shell->bus());
  ASSERT_NO_FATAL_FAILURE(start_program());
  // From the start to the first nag the program holds nothing open.
  EXPECT_TRUE(rests_within(30s)) << "sink " << sink_state() << ", streams:\n" << streams();

  auto recording = std::make_unique<test::MonitorCapture>(sound->env(), logs_.path(), 5);
  ASSERT_TRUE(test::wait_until([&] { return recording->opened(); }, 20s)) << recording->log();
  ASSERT_NO_FATAL_FAILURE(set_threshold("10s"));
  shell->pointer_motion();
  auto idle_from = Clock::now();

  ASSERT_TRUE(wait_for_output("Request to play sound: brrap.mp3\n", 30s)) << program->out();
  auto heard = recording->first_sound_after(idle_from);
  ASSERT_TRUE(heard) << "no nag heard";
  auto heard_at = recording->read().time_of(*heard);
  // The page asks once a second: the nag comes at the threshold or within
  // a tick of it, late only by what a busy machine adds.
  EXPECT_GE(heard_at - idle_from, 9s);
  EXPECT_LE(heard_at - idle_from, 15s);
  auto started = wait_for_output("Audio starting... 🔈\n", 5s);
  ASSERT_TRUE(started);

  auto back_at = Clock::now();
  std::optional<std::size_t> stopped;
  test::wait_until(
      [&] {
        shell->pointer_motion();
        stopped = wait_for_output("Told to Stop 🔇\n", 300ms, *started);
        return stopped.has_value();
      },
      10s, 0ms);
  ASSERT_TRUE(stopped) << program->out();
  auto sound = recording->heard_until(Clock::now() + 500ms);
  auto last = sound.last_sound(sound.frame_at(back_at), sound.frames());
  auto quiet_at = last ? sound.time_of(*last) : back_at;
  // One tick, the idle monitor's answer and the stream's end.
  EXPECT_LE(quiet_at - back_at, 4s);
  std::cout << std::fixed << std::setprecision(2) << "GNOME Shell " << shell->version() << ": nag heard "
            << seconds(heard_at - idle_from) << " s after the last input, quiet " << seconds(quiet_at - back_at)
            << " s after the return\n";

  // Between nags, too.
  recording.reset();
  EXPECT_TRUE(rests_within(30s)) << "sink " << sink_state() << ", streams:\n" << streams();

  auto calls = notices.received();
  ASSERT_FALSE(calls.empty()) << "no notification of the nag";
  auto call = calls.front();
  EXPECT_EQ(call.app_name, "Brrap");
  ASSERT_TRUE(call.hints.contains("desktop-entry"));
  auto entry_name = call.hints["desktop-entry"];
  auto entry = prefix_.path() / "share/applications" / (entry_name.substr(1, entry_name.size() - 2) + ".desktop");
  EXPECT_TRUE(fs::exists(entry)) << entry_name;
  // Shell 43 draws a notification's icon in full colour, 48 in the
  // symbolic style, which finds only an icon of that name.
  auto wanted = shell->major_version() >= 48 ? call.app_icon + "-symbolic" : call.app_icon;
  glib::RefPtr<GtkIconTheme> theme(gtk_icon_theme_new());
  const auto installed = prefix_.path() / "share/icons";
  const char* search[] = {installed.c_str(), "/usr/share/icons"};
  gtk_icon_theme_set_search_path(theme.get(), search, 2);
  glib::RefPtr<GtkIconInfo> icon(gtk_icon_theme_lookup_icon(theme.get(), wanted.c_str(), 32, GtkIconLookupFlags{}));
  ASSERT_TRUE(icon) << wanted << " is no icon of the theme, for GNOME Shell " << shell->version();
  EXPECT_TRUE(std::string(gtk_icon_info_get_filename(icon.get())).starts_with(installed.string()))
      << gtk_icon_info_get_filename(icon.get());

  EXPECT_EQ(extension_complaints(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brrap
