// The real program doing its job, driven as a person would: through its page
// in the real WebKitGTK view, with the X server's own idle time, the tray on
// a private session bus and the sound captured from real ALSA.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <glib.h>

#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "glue/glib.hpp"
#include "idle_monitor.hpp"
#include "program_session.hpp"
#include "sound_files.hpp"
#include "status_notifier.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Clock;

// A nag comes 10 s after the last input; give the program a few seconds more.
constexpr auto kNagWait = 20s;

class EndToEnd : public testing::Test {
 protected:
  void start(test::ProgramOptions options = {}) {
    session = std::make_unique<test::ProgramSession>(std::move(options));
    ASSERT_TRUE(test::wait_until([&] { return session->audio().opened(); }, 20s))
        << session->program().err();
    ASSERT_TRUE(
        test::wait_until([&] { return card_text().find("Watching you...") != std::string::npos; }, 20s))
        << session->program().err();
  }

  // What the program said is the first thing to read when a scenario fails.
  void TearDown() override {
    if (HasFailure() && session)
      std::cerr << "program stdout:\n"
                << session->program().out() << "program stderr:\n"
                << session->program().err();
  }

  test::WebDriver& page() { return session->page(); }

  std::string card_text() {
    try {
      return page().page_text();
    } catch (...) {
      return "";
    }
  }

  // The value of one of the card's tiles ("Nags", "Focus").
  std::string tile(const std::string& label) {
    return page().execute(
        "const [label] = arguments;"
        "for (const tile of document.querySelectorAll('.status-tile'))"
        "  if (tile.querySelector('.status-tile-label').textContent === label)"
        "    return tile.querySelector('.status-tile-value').textContent;"
        "return null;",
        {label});
  }

  void click_button(const std::string& text) {
    auto button = page().find_by_text("button", text);
    ASSERT_TRUE(button) << "no button " << text << " in: " << card_text();
    page().click(*button);
  }

  void click_labelled(const std::string& label) {
    auto button = page().find("button[aria-label='" + label + "']");
    ASSERT_TRUE(button) << "no button labelled " << label;
    page().click(*button);
  }

  // A person clicks the panel's buttons where they come to rest: while it
  // rises, a click made for a button lands on whatever has moved under the
  // point it was aimed at.
  void open_settings() {
    click_labelled("Settings");
    ASSERT_TRUE(test::wait_until([&] { return page().find(".settings-save").has_value(); }, 5s));
    ASSERT_TRUE(test::wait_until([&] { return page().at_rest(); }, 5s));
  }

  // From the open settings panel: the upload button, then the real chooser,
  // given the path as a person types it.
  void import_through_chooser(const std::filesystem::path& file) {
    page().click(*page().find(".sound-import"));
    auto chooser = session->x11().wait_for_window("Open File", 10s);
    ASSERT_TRUE(chooser) << session->program().err();
    // Keys go to whichever window has the focus when the server takes them:
    // on a busy machine the chooser exists well before the window manager
    // maps and focuses it, and what was typed before then goes to the page.
    ASSERT_TRUE(test::wait_until(
        [&] {
          return session->x11().is_viewable(*chooser) && session->x11().active_window() == chooser;
        },
        10s));
    auto display = session->desktop().xvfb().display();
    auto press = [&](std::vector<std::string> keys) {
      std::this_thread::sleep_for(300ms);
      keys.insert(keys.begin(), "xdotool");
      test::ChildProcess xdotool(keys, {{"DISPLAY", display}}, session->dir());
      ASSERT_EQ(xdotool.wait_exit(10s), 0) << xdotool.err();
    };
    press({"key", "--delay", "50", "ctrl+l"});
    press({"type", "--delay", "20", file.string()});
    // The location entry completes names from a listing it reads in the
    // background; when that lands late, the first Return only takes the
    // completion, and a person presses it again.
    for (int attempt = 0; attempt < 3 && session->x11().is_viewable(*chooser); ++attempt) {
      press({"key", "Return"});
      test::wait_until([&] { return !session->x11().is_viewable(*chooser); }, 3s);
    }
  }

  // Opens the settings, chooses a preset and, if asked, flips "Repeats",
  // then leaves by "Save Changes".
  void set_threshold(const std::string& preset, bool flip_repeat = false) {
    ASSERT_NO_FATAL_FAILURE(open_settings());
    click_button(preset);
    if (flip_repeat) page().click(*page().find("button[role='switch']"));
    auto stops = session->count_output("Told to Stop 🔇");
    // WebDriver's clicks are not the X server's input: its idle time has run
    // since it started, and on a busy machine the start alone can pass the
    // new threshold, so that the first tick after the save nags at once. A
    // person who has just clicked is at work.
    session->user_input();
    click_button("Save Changes");
    // Leaving the panel stops whatever plays, first.
    ASSERT_TRUE(test::wait_until([&] { return session->count_output("Told to Stop 🔇") > stops; }, 5s));
    ASSERT_TRUE(
        test::wait_until([&] { return card_text().find("Watching you...") != std::string::npos; }, 5s));
  }

  bool sound_heard_after(Clock::time_point from, std::chrono::milliseconds within) {
    return test::wait_until(
        [&] {
          auto captured = session->audio().read();
          auto start = captured.frame_at(from);
          return captured.first_sound(start, captured.frames()).has_value();
        },
        within);
  }

  // Back at once, and busy as a person is: the first tick that reads 0
  // stops the nag. (A single move gives the page one second to read 0; on a
  // busy machine its tick can come later.)
  std::optional<std::size_t> stop_by_being_back(std::size_t after) {
    std::optional<std::size_t> stopped;
    test::wait_until(
        [&] {
          session->user_input();
          stopped = session->wait_for_output("Told to Stop 🔇\n", 300ms, after);
          return stopped.has_value();
        },
        10s, 0ms);
    return stopped;
  }

  // A tone of its own, written to `path` and imported through the real file
  // chooser from the settings, which stay open on its new row.
  void import_alarm(const std::filesystem::path& path,
                    const test::Sound& sound = test::tone(660, 1.5)) {
    test::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sound);
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(import_through_chooser(path));
    ASSERT_TRUE(test::wait_until(
        [&] { return page().find_by_text(".sound-name", path.filename().string()).has_value(); }, 10s))
        << card_text();
  }

  // In the open settings, the last row becomes the active sound, from its
  // row's hover buttons.
  void make_last_active(const std::string& name) {
    auto rows = page().find_all(".sound");
    ASSERT_FALSE(rows.empty());
    page().hover(rows.back());
    auto set_default = page().find(".sound:last-child button[data-tooltip='Set as default']");
    ASSERT_TRUE(set_default);
    page().click(*set_default);
    auto active = [&] {
      return page().execute(
          "return document.querySelector('.sound.is-active .sound-name')?.textContent ?? null;");
    };
    ASSERT_TRUE(test::wait_until([&] { return active() == name; }, 3s)) << active();
  }

  void save_screenshot(const std::string& name) {
    auto png = page().screenshot();
    std::filesystem::create_directories(BRRAP_TEST_ARTIFACTS_DIR);
    std::ofstream(std::filesystem::path(BRRAP_TEST_ARTIFACTS_DIR) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  std::unique_ptr<test::ProgramSession> session;
};

TEST_F(EndToEnd, StartsHiddenAndShowsTheCardWhenTheSplashEnds) {
  session = std::make_unique<test::ProgramSession>();
  auto window = session->x11().wait_for_window("Brrap");
  ASSERT_TRUE(window) << session->program().err();
  auto found = Clock::now();
  bool hidden_at_first = !session->x11().is_viewable(*window);
  ASSERT_TRUE(test::wait_until([&] { return session->x11().is_viewable(*window); }, 20s));
  auto mapped = Clock::now();
  // The splash runs for 1200 ms in the hidden window; the page then shows it.
  if (found - session->started() < 1000ms) {
    EXPECT_TRUE(hidden_at_first);
  }
  EXPECT_GE(mapped - session->started(), 1000ms);
  EXPECT_EQ(session->x11().size(*window), std::make_pair(350, 500));
  auto text = card_text();
  for (const char* expected :
       {"Current Status", "Watching you...", "Idle for 00:00:", "Nags", "Focus", "Streak", "1d",
        "Listen Sound", "Pause Session", "Brrap v" BRRAP_VERSION " – Beta"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from: " << text;
  save_screenshot("status-card.png");
}

TEST_F(EndToEnd, NagsAtTheThresholdAndStopsWhenTheUserIsBack) {
  start();
  set_threshold("10s");
  session->user_input();
  auto idle_from = Clock::now();

  // Ten idle seconds later: the whole road of one nag, in its order.
  auto resolved = session->wait_for_output("Request to play sound: brrap.mp3\n", kNagWait);
  ASSERT_TRUE(resolved) << session->program().out() << session->program().err();
  auto nag_at = Clock::now();
  EXPECT_GE(nag_at - idle_from, 9s);
  std::string path = "\"" + test::source_dir() + "/host/../public/music/brrap.mp3\"";
  auto after = session->wait_for_output("🎯 SUCCESS: Resolved path to: ", 5s, *resolved);
  ASSERT_TRUE(after);
  after = session->wait_for_output("Told to Play: ", 5s, *after);
  ASSERT_TRUE(after);
  ASSERT_TRUE(session->wait_for_output("Audio starting... 🔈\n", 5s, *after));
  EXPECT_TRUE(sound_heard_after(nag_at - 500ms, 5s)) << "the nag was not heard";
  auto stopped = stop_by_being_back(*after);
  ASSERT_TRUE(stopped) << session->program().out();
  auto stop_seen = Clock::now();
  EXPECT_TRUE(test::wait_until([&] { return tile("Nags") == "1"; }, 3s)) << tile("Nags");
  EXPECT_TRUE(test::wait_until([&] { return tile("Focus") != "0s"; }, 3s)) << tile("Focus");

  // From the stop on, silence.
  std::this_thread::sleep_for(1500ms);
  auto captured = session->audio().read();
  auto cut = captured.frame_at(stop_seen + 300ms);
  EXPECT_FALSE(captured.first_sound(cut, captured.frames()).has_value()) << "sound after the stop";

  // Repeat on: the next stretch nags at 10 and again at 20.
  session->user_input();
  auto plays = session->count_output("Told to Play: ");
  ASSERT_TRUE(
      test::wait_until([&] { return session->count_output("Told to Play: ") == plays + 2; }, 30s))
      << session->program().out();
  EXPECT_TRUE(test::wait_until([&] { return tile("Nags") == "3"; }, 3s)) << tile("Nags");

  // Repeat off: one nag at 10, none at 20.
  set_threshold("10s", true);
  session->user_input();
  plays = session->count_output("Told to Play: ");
  ASSERT_TRUE(
      test::wait_until([&] { return session->count_output("Told to Play: ") == plays + 1; }, kNagWait));
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(session->count_output("Told to Play: "), plays + 1) << session->program().out();
  EXPECT_EQ(tile("Nags"), "4");
}

TEST_F(EndToEnd, PausedMonitoringNeverNagsButTheSoundCanBeHeard) {
  start();
  set_threshold("10s");
  session->user_input();
  click_button("Pause Session");
  ASSERT_TRUE(
      test::wait_until([&] { return card_text().find("Timer inactive") != std::string::npos; }, 3s));
  auto text = card_text();
  EXPECT_NE(text.find("System Paused"), std::string::npos) << text;
  EXPECT_NE(text.find("Monitoring Disabled"), std::string::npos) << text;
  // Past the threshold with the X server idle: nothing is asked, nothing
  // plays, and the card stands still the whole time.
  auto until = Clock::now() + 13s;
  while (Clock::now() < until) {
    ASSERT_NE(card_text().find("Timer inactive"), std::string::npos) << card_text();
    ASSERT_EQ(tile("Nags"), "0");
    ASSERT_EQ(session->count_output("Request to play sound"), 0u) << session->program().out();
    std::this_thread::sleep_for(500ms);
  }

  auto listen_from = Clock::now();
  click_button("Listen Sound");
  ASSERT_TRUE(session->wait_for_output("Audio starting... 🔈\n", 5s)) << session->program().out();
  EXPECT_TRUE(sound_heard_after(listen_from, 5s));
  EXPECT_EQ(tile("Nags"), "0");

  click_button("Resume Monitoring");
  EXPECT_TRUE(
      test::wait_until([&] { return card_text().find("Idle for 00:00:") != std::string::npos; }, 3s))
      << card_text();
}

TEST_F(EndToEnd, AnImportedSoundBecomesTheNag) {
  start();
  auto imported = session->dir() / "alarm.wav";
  ASSERT_NO_FATAL_FAILURE(import_alarm(imported));
  EXPECT_NE(card_text().find("Imported sound"), std::string::npos);
  save_screenshot("settings-panel.png");

  ASSERT_EQ(page().find_all(".sound").size(), 4u);
  ASSERT_NO_FATAL_FAILURE(make_last_active("alarm.wav"));
  click_button("10s");
  click_button("Save Changes");

  session->user_input();
  std::string line = "Request to play sound: " + imported.string() + "\n";
  ASSERT_TRUE(session->wait_for_output(line, kNagWait)) << session->program().out();
  ASSERT_TRUE(session->wait_for_output("Told to Play: \"" + imported.string() + "\"\n", 5s));
  ASSERT_TRUE(session->wait_for_output("Audio starting... 🔈\n", 5s));
}

// A nag that lasts longer than a tick, as a sound the user imported does:
// the user is back a few seconds into it, after the tick that re-arms the
// loop with "Repeats" on, and the nag stops there in either mode.
class EndToEndLongNag : public EndToEnd, public testing::WithParamInterface<bool> {};

// When the nag comes is measured elsewhere; here a busy machine, whose page
// ticks and bridge replies come late, is given all the room it takes.
constexpr auto kLongNagWait = 90s;
constexpr auto kLongNagStep = 15s;

TEST_P(EndToEndLongNag, StopsWhenTheUserIsBackWhileItStillPlays) {
  const bool repeat = GetParam();
  start();
  auto imported = session->dir() / "long.wav";
  ASSERT_NO_FATAL_FAILURE(import_alarm(imported, test::tone(440, 20)));
  ASSERT_NO_FATAL_FAILURE(make_last_active("long.wav"));
  click_button("Save Changes");
  ASSERT_TRUE(
      test::wait_until([&] { return card_text().find("Watching you...") != std::string::npos; }, 5s));
  set_threshold("10s", !repeat);

  session->user_input();
  auto requested =
      session->wait_for_output("Request to play sound: " + imported.string() + "\n", kLongNagWait);
  ASSERT_TRUE(requested) << session->program().out() << session->program().err();
  auto started = session->wait_for_output("Audio starting... 🔈\n", kLongNagStep, *requested);
  ASSERT_TRUE(started);
  auto nag_at = Clock::now();
  ASSERT_TRUE(sound_heard_after(nag_at - 500ms, kLongNagStep)) << "the nag was not heard";
  // Past the tick after the nag, which re-arms the loop with repeat on; the
  // tone has 17 s still to play.
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(session->wait_for_output("Told to Stop 🔇\n", 0ms, *started)) << "stopped too early";

  auto stopped = stop_by_being_back(*started);
  ASSERT_TRUE(stopped) << session->program().out();
  auto stop_seen = Clock::now();
  EXPECT_TRUE(test::wait_until([&] { return tile("Nags") == "1"; }, kLongNagStep)) << tile("Nags");
  // From the stop on, silence, though the tone had most of its length left.
  std::this_thread::sleep_for(1500ms);
  auto captured = session->audio().read();
  auto cut = captured.frame_at(stop_seen + 300ms);
  EXPECT_FALSE(captured.first_sound(cut, captured.frames()).has_value()) << "sound after the stop";
  // One stop for the stretch: the ticks after it, with the user still at
  // work, send none.
  EXPECT_FALSE(session->wait_for_output("Told to Stop 🔇\n", 0ms, *stopped)) << session->program().out();
}

INSTANTIATE_TEST_SUITE_P(Repeat, EndToEndLongNag, testing::Bool(),
                         [](const auto& info) { return info.param ? "RepeatOn" : "RepeatOff"; });

// 64 KiB of noise, which no decoder takes, named as a sound the dialog
// once offered.
void write_noise(const std::filesystem::path& path) {
  std::mt19937 generator(3);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(generator()));
}

// A file no decoder takes is answered as the failure it is: refused by the
// import with its reason beside the tile, and, where an active sound's file
// was replaced by one, a nag shown as one that could not play and counted
// as none.
TEST_F(EndToEnd, ASoundThatCannotPlayIsRefusedAndItsNagShownAsFailed) {
  start();
  auto song = session->dir() / "song.m4a";
  write_noise(song);
  auto why = [](const std::filesystem::path& path) {
    return "Failed to decode audio at \"" + path.string() + "\": Unrecognized format";
  };
  EXPECT_EQ(session->invoke("play_sound", {{"name", song.string()}}), json({{"error", why(song)}}));

  ASSERT_NO_FATAL_FAILURE(open_settings());
  ASSERT_NO_FATAL_FAILURE(import_through_chooser(song));
  auto import_failure = [&] {
    return page().execute(
        "return document.querySelector('.sound-import-failure')?.textContent ?? null;");
  };
  ASSERT_TRUE(test::wait_until([&] { return !import_failure().is_null(); }, 10s)) << card_text();
  EXPECT_EQ(import_failure(), "song.m4a was not added: " + why(song));
  EXPECT_FALSE(page().find_by_text(".sound-name", "song.m4a"));
  page().execute("document.querySelector('.sound-import-failure').scrollIntoView();");
  save_screenshot("import-refused.png");

  auto alarm = session->dir() / "alarm.wav";
  test::write_sound(alarm, SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::tone(660, 1.5));
  ASSERT_NO_FATAL_FAILURE(import_through_chooser(alarm));
  ASSERT_TRUE(test::wait_until(
      [&] { return page().find_by_text(".sound-name", "alarm.wav").has_value(); }, 10s))
      << card_text();
  EXPECT_TRUE(import_failure().is_null());
  ASSERT_NO_FATAL_FAILURE(make_last_active("alarm.wav"));
  click_button("10s");
  session->user_input();
  click_button("Save Changes");
  write_noise(alarm);

  session->user_input();
  ASSERT_TRUE(session->wait_for_output("Request to play sound: " + alarm.string() + "\n", kNagWait))
      << session->program().out();
  auto nag_failure = [&] {
    return page().execute(
        "const shown = document.querySelector('.status-nag-failure');"
        "return shown && { text: shown.textContent, why: shown.title,"
        "  said: document.querySelector('[aria-live]').textContent };");
  };
  ASSERT_TRUE(test::wait_until([&] { return !nag_failure().is_null(); }, 5s)) << card_text();
  EXPECT_EQ(
      nag_failure(),
      json({{"text", "Last nag could not play"}, {"why", why(alarm)}, {"said", "Nag could not play"}}));
  EXPECT_EQ(tile("Nags"), "0");
  EXPECT_NE(session->program().err().find(why(alarm) + "\n"), std::string::npos)
      << session->program().err();
  EXPECT_EQ(session->count_output("Told to Play: "), 0u) << session->program().out();
  save_screenshot("nag-failed.png");
}

// Whatever HOME the person running the tests has, a program session keeps
// to its desktop's profile: not GTK's recent files, not the chooser's
// settings, not a cache of WebKit's or GStreamer's reaches the user's. The
// user's profile is a folder made here and handed over as HOME.
TEST_F(EndToEnd, LeavesTheUsersOwnProfileAsItWas) {
  test::TempDir user;
  const auto home = user.path() / "home";
  const std::map<std::string, std::string> seeded{
      {".config/gtk-3.0/settings.ini", "[Settings]\ngtk-recent-files-enabled=true\n"},
      {".local/share/recently-used.xbel",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\"></xbel>\n"},
      {".config/dconf/.keep", ""},
      {".cache/.keep", ""},
      {".local/state/.keep", ""}};
  for (const auto& [name, text] : seeded) {
    std::filesystem::create_directories((home / name).parent_path());
    std::ofstream(home / name) << text;
  }
  // Every folder and file, with what each file holds.
  auto contents = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
      found[std::filesystem::relative(entry.path(), home).string()] =
          entry.is_directory() ? "(folder)" : test::read_file(entry.path());
    return found;
  };
  const auto before = contents();

  test::UserEnvironment as_the_user(home);
  start();
  auto imported = session->dir() / "alarm.wav";
  ASSERT_NO_FATAL_FAILURE(import_alarm(imported));
  click_button("Save Changes");
  // The card comes back as the panel leaves, and on a busy machine it is
  // still filling for a while: its buttons are clicked once they rest.
  ASSERT_TRUE(test::wait_until(
      [&] { return page().find_by_text("button", "Listen Sound").has_value() && page().at_rest(); }, 10s))
      << card_text();
  click_button("Listen Sound");
  ASSERT_TRUE(session->wait_for_output("Audio starting... 🔈\n", 10s)) << session->program().out();
  // The chooser did keep what a desktop keeps: in the session's own profile.
  auto recent = session->desktop().profile().home() / ".local/share/recently-used.xbel";
  EXPECT_TRUE(test::wait_until(
      [&] { return test::read_file(recent).find("alarm.wav") != std::string::npos; }, 10s))
      << test::read_file(recent);
  session.reset();

  EXPECT_EQ(contents(), before);
}

// "Start at login" writes the entry that a desktop runs at the next login,
// for this very program, and takes it away again; the switch shows what is
// there each time the panel opens, and what the host could not do.
TEST_F(EndToEnd, StartAtLoginWritesTheSessionStartEntryAndRemovesIt) {
  start();
  auto folder = session->desktop().config_dir() / "autostart";
  auto entry = folder / "zop.brrap.app.desktop";
  // The switch's state once the host has answered, and the text beside it.
  auto login_switch = [&] {
    return page().execute(
        "const button = document.querySelector(\"button[aria-label='Start at login']\");"
        "if (!button || button.disabled) return null;"
        "return { checked: button.getAttribute('aria-checked'),"
        "         failure: document.querySelector('.start-at-login [role=alert]')?.textContent ?? null "
        "};");
  };
  auto shows = [&](const std::string& checked) {
    return test::wait_until(
        [&] {
          auto state = login_switch();
          return state.is_object() && state["checked"] == checked;
        },
        5s);
  };
  auto open_settings = [&] {
    click_labelled("Settings");
    // Clicked once the panel has risen into place.
    ASSERT_TRUE(test::wait_until([&] { return login_switch().is_object() && page().at_rest(); }, 5s));
  };
  auto flip = [&] { page().click(*page().find("button[aria-label='Start at login']")); };

  open_settings();
  EXPECT_TRUE(shows("false"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  flip();
  ASSERT_TRUE(shows("true")) << login_switch();

  test::ChildProcess validator({"desktop-file-validate", entry.string()}, {}, session->dir());
  EXPECT_EQ(validator.wait_exit(20s), 0) << validator.out() << validator.err();
  // What a desktop runs: this program's executable, with the launch argument.
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> file(g_key_file_new(), g_key_file_unref);
  ASSERT_TRUE(g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr));
  std::unique_ptr<char, decltype(&g_free)> exec(
      g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr),
      g_free);
  ASSERT_TRUE(exec);
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec.get(), nullptr, &argv, nullptr)) << exec.get();
  std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(argv, g_strfreev);
  EXPECT_EQ(
      std::vector<std::string>(argv, argv + g_strv_length(argv)),
      (std::vector<std::string>{std::filesystem::canonical(test::program_path()), "--minimized"}));
  // What the desktops' lists of what starts at login show: the program's
  // icon and comment, as its own desktop entry has them.
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> own(g_key_file_new(), g_key_file_unref);
  auto packaged = std::filesystem::path(test::source_dir()) / "host/packaging/zop.brrap.app.desktop";
  ASSERT_TRUE(g_key_file_load_from_file(own.get(), packaged.c_str(), G_KEY_FILE_NONE, nullptr));
  for (const char* key : {G_KEY_FILE_DESKTOP_KEY_ICON, G_KEY_FILE_DESKTOP_KEY_COMMENT}) {
    std::unique_ptr<char, decltype(&g_free)> written(
        g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr), g_free);
    std::unique_ptr<char, decltype(&g_free)> expected(
        g_key_file_get_string(own.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr), g_free);
    ASSERT_TRUE(written && expected) << key;
    EXPECT_STREQ(written.get(), expected.get()) << key;
  }

  // Shown as it is when the panel opens again.
  click_button("Save Changes");
  ASSERT_TRUE(
      test::wait_until([&] { return card_text().find("Watching you...") != std::string::npos; }, 5s));
  open_settings();
  EXPECT_TRUE(shows("true"));
  flip();
  ASSERT_TRUE(shows("false"));
  EXPECT_FALSE(std::filesystem::exists(entry));

  // A folder that cannot be made: the switch stays off and says why.
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "";
  flip();
  ASSERT_TRUE(test::wait_until([&] { return !login_switch()["failure"].is_null(); }, 5s))
      << login_switch();
  EXPECT_EQ(
      login_switch(),
      json({{"checked", "false"},
            {"failure", "cannot make the autostart folder " + folder.string() + ": Not a directory"}}));
  page().execute("document.querySelector('.start-at-login').scrollIntoView();");
  save_screenshot("start-at-login-failure.png");
}

// The entry names the installed program, which an upgrade replaces under
// the running one (whose own executable the kernel then calls "… (deleted)"):
// the program now at that place; none once it is removed.
TEST_F(EndToEnd, StartAtLoginNamesTheInstalledProgramAfterAnUpgrade) {
  namespace fs = std::filesystem;
  test::TempDir install;
  const auto installed = install.path() / "brrap";
  fs::copy_file(test::program_path(), installed);
  start({.program = installed.string()});
  // As a package manager upgrades it: a new file at the old one's place.
  fs::remove(installed);
  fs::copy_file(test::program_path(), installed);
  ASSERT_EQ(session->invoke("plugin:autostart|enable"), json({{"ok", nullptr}}));
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> file(g_key_file_new(), g_key_file_unref);
  auto entry = session->desktop().config_dir() / "autostart" / "zop.brrap.app.desktop";
  ASSERT_TRUE(g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr));
  std::unique_ptr<char, decltype(&g_free)> exec(
      g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr),
      g_free);
  ASSERT_TRUE(exec);
  EXPECT_EQ(std::string(exec.get()), installed.string() + " --minimized");
  EXPECT_EQ(session->invoke("plugin:autostart|is_enabled"), json({{"ok", true}}));

  fs::remove(installed);
  EXPECT_EQ(session->invoke("plugin:autostart|is_enabled"), json({{"ok", false}}));
  EXPECT_EQ(session->invoke("plugin:autostart|enable"),
            json({{"error", "the program was removed from " + installed.string() + " while it ran"}}));
}

TEST_F(EndToEnd, KeepsWorkingHiddenAndTheTrayBringsItBackOrEndsIt) {
  start();
  set_threshold("10s");
  auto window = session->x11().wait_for_window("Brrap");
  ASSERT_TRUE(window);
  session->x11().send_delete_window(*window);
  ASSERT_TRUE(session->wait_for_output("Close Requested - Hiding\n", 5s));
  ASSERT_TRUE(test::wait_until([&] { return !session->x11().is_viewable(*window); }, 5s));
  // What spares a closed window's ticks their drawing: the engine tells the page.
  EXPECT_TRUE(test::wait_until(
      [&] { return page().execute("return document.visibilityState") == "hidden"; }, 5s));

  // Hidden, the page still ticks and still nags.
  session->user_input();
  ASSERT_TRUE(session->wait_for_output("Request to play sound: brrap.mp3\n", kNagWait))
      << session->program().out();
  ASSERT_TRUE(session->wait_for_output("Audio starting... 🔈\n", 5s));
  EXPECT_EQ(session->count_output("Close Requested - Hiding"), 1u);

  auto item = session->desktop().watcher().wait_for_item();
  ASSERT_TRUE(item) << session->program().err();
  test::TrayItemClient tray(session->desktop().bus(), *item);
  ASSERT_TRUE(tray.click("Show"));
  ASSERT_TRUE(test::wait_until([&] { return session->x11().is_viewable(*window); }, 5s));
  // The same page, drawn with what it counted while hidden.
  EXPECT_TRUE(test::wait_until([&] { return tile("Nags") == "1"; }, 3s)) << tile("Nags");
  EXPECT_EQ(page().execute("return document.visibilityState"), "visible");

  ASSERT_TRUE(tray.click("Quit"));
  // A sanitizer's build on a busy machine takes its time to wind down.
  EXPECT_EQ(session->program().wait_exit(30s), 0) << session->program().err();
}

TEST_F(EndToEnd, ThePageCannotReachWhatItIsNotGranted) {
  start();
  auto window = session->x11().wait_for_window("Brrap");
  ASSERT_TRUE(window);
  EXPECT_EQ(session->invoke("plugin:window|show"),
            json({{"error", "Command plugin:window|show not allowed by ACL"}}));
  EXPECT_EQ(session->invoke("plugin:process|exit", {{"code", 3}}),
            json({{"error", "Command plugin:process|exit not allowed by ACL"}}));
  EXPECT_EQ(session->invoke("plugin:window|hide"),
            json({{"error", "Command plugin:window|hide not allowed by ACL"}}));
  // Refused means refused: the program is still there, its window still shown.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(session->program().running()) << session->program().err();
  EXPECT_TRUE(session->x11().is_viewable(*window));
}

// A file manager's drag onto the real window, as the X server carries it:
// files let go of over the upload tile go the dialog's way (its filter, the
// host's check, the refusal with its reason), and let go of anywhere else
// they change nothing: no import, and the page is not replaced by the file.
TEST_F(EndToEnd, FilesDroppedOnTheTileAreImportedAndADropElsewhereChangesNothing) {
  start();
  ASSERT_NO_FATAL_FAILURE(open_settings());
  auto alarm = session->dir() / "alarm.wav";
  test::write_sound(alarm, SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::tone(660, 1.5));
  auto noise = session->dir() / "noise.mp3";
  write_noise(noise);
  auto song = session->dir() / "song.m4a";
  write_noise(song);
  auto window = session->x11().find_window("Brrap");
  ASSERT_TRUE(window);

  // The centre of the page's element `css`, in the window's own pixels,
  // once the panel has scrolled it into view.
  auto centre = [&](const std::string& css) {
    return page().execute(
        "const element = document.querySelector(arguments[0]);"
        "element.scrollIntoView({block: 'center', behavior: 'instant'});"
        "const box = element.getBoundingClientRect();"
        "return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];",
        {css});
  };
  // Let go of over `onto`, or, `back`, over the source again once over it.
  auto drag = [&](const std::vector<std::filesystem::path>& files, const std::string& onto, bool back = false) {
    std::vector<std::string> source{std::string(BRRAP_TEST_HELPERS_DIR) + "/test_drag_source"};
    for (const auto& file : files)
      source.push_back(glib::take_string(g_filename_to_uri(file.c_str(), nullptr, nullptr)).get());
    const test::EnvChanges display{{"DISPLAY", session->desktop().xvfb().display()}};
    test::ChildProcess from(source, display, session->dir());
    auto from_window = session->x11().wait_for_window("Drag source", 10s);
    ASSERT_TRUE(from_window && test::wait_until([&] { return from.out().find("ready\n") != std::string::npos; }, 10s))
        << from.err();
    auto to = centre(onto);
    const std::string to_x = std::to_string(to[0].get<int>()), to_y = std::to_string(to[1].get<int>());
    const std::string source_window = std::to_string(*from_window), brrap_window = std::to_string(*window);
    // Past GTK's drag threshold, then over the target in small steps: each
    // step is one position the target answers before the next.
    std::vector<std::string> moves{
        "xdotool", "mousemove", "--window", source_window, "60", "60", "mousedown", "1", "mousemove", "--window",
        source_window, "75", "75", "sleep", "0.3", "mousemove", "--window", brrap_window, to_x, to_y, "sleep", "0.5",
        "mousemove", "--window", brrap_window, std::to_string(to[0].get<int>() + 2), to_y, "sleep", "0.5",
        "mousemove", "--window", brrap_window, to_x, to_y, "sleep", "0.5"};
    if (back) moves.insert(moves.end(), {"mousemove", "--window", source_window, "60", "60", "sleep", "0.5"});
    moves.insert(moves.end(), {"mouseup", "1"});
    test::ChildProcess xdotool(moves, display, session->dir());
    ASSERT_EQ(xdotool.wait_exit(20s), 0) << xdotool.err();
    ASSERT_TRUE(test::wait_until([&] { return from.out().find("ended\n") != std::string::npos; }, 10s))
        << from.out() << from.err();
  };
  auto names = [&] {
    return page().execute("return [...document.querySelectorAll('.sound-name')].map((name) => name.textContent);");
  };
  auto import_failure = [&] {
    return page().execute("return document.querySelector('.sound-import-failure')?.textContent ?? null;");
  };
  const json built_in = names();
  const json address = page().execute("return location.href;");

  // Let go of over the section's heading, and over the list of sounds.
  for (const char* elsewhere : {".settings-section-head h2", ".sound-text"}) {
    ASSERT_NO_FATAL_FAILURE(drag({alarm}, elsewhere));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(page().execute("return location.href;"), address) << elsewhere;
    EXPECT_EQ(names(), built_in) << elsewhere;
    EXPECT_TRUE(import_failure().is_null()) << elsewhere;
  }

  // Over the tile and out again: the host hands the page nothing of it.
  ASSERT_NO_FATAL_FAILURE(drag({alarm}, ".sound-import", true));
  EXPECT_EQ(session->invoke("take_dropped_files"), json({{"ok", json::array()}}));
  EXPECT_EQ(names(), built_in);

  ASSERT_NO_FATAL_FAILURE(drag({alarm, noise, song}, ".sound-import"));
  ASSERT_TRUE(test::wait_until([&] { return !import_failure().is_null(); }, 10s)) << card_text();
  json expected = built_in;
  expected.push_back("alarm.wav");
  EXPECT_EQ(names(), expected);
  // The host's own reason for the file it cannot play.
  auto why = session->invoke("check_sound", {{"name", noise.string()}});
  ASSERT_TRUE(why.contains("error")) << why;
  EXPECT_EQ(import_failure(), "noise.mp3 was not added: " + why["error"].get<std::string>() +
                                  "\nsong.m4a was not added: not an mp3, wav, flac or ogg file");
  EXPECT_EQ(page().execute("return location.href;"), address);
  EXPECT_EQ(session->program().err().find("Page process ended"), std::string::npos) << session->program().err();
}

TEST_F(EndToEnd, OnWaylandTheSessionBusIdleMonitorDrivesTheNag) {
  // No X idle time here: the desktop's idle monitor alone says how idle the
  // user is.
  std::string name = "org.example.Mutter.IdleMonitor";
  start({.env = {{"XDG_SESSION_TYPE", "wayland"}}});
  test::IdleMonitorService monitor(session->desktop().bus(), {"--reply=0", name});
  set_threshold("10s");
  EXPECT_TRUE(test::wait_until([&] { return tile("Focus") != "0s"; }, 5s));
  test::set_idletime(session->desktop().bus().address(), name, 9'000);
  ASSERT_TRUE(
      test::wait_until([&] { return card_text().find("Idle for 00:00:09") != std::string::npos; }, 5s));
  test::set_idletime(session->desktop().bus().address(), name, 10'500);
  ASSERT_TRUE(session->wait_for_output("Request to play sound: brrap.mp3\n", 5s))
      << session->program().out();
  ASSERT_TRUE(session->wait_for_output("Audio starting... 🔈\n", 5s));
  test::set_idletime(session->desktop().bus().address(), name, 0);
  ASSERT_TRUE(session->wait_for_output("Told to Stop 🔇\n", 5s)) << session->program().out();
}

// A Wayland session whose bus has no idle monitor (KDE, wlroots): every
// query answers 0, which must not pass for a user at work.
TEST_F(EndToEnd, AnIdleSourceThatFailsIsToldOnceAndShownOnTheCard) {
  start({.env = {{"XDG_SESSION_TYPE", "wayland"}}});
  const std::string unavailable = "Idle time unavailable: No IdleMonitor service found\n";
  ASSERT_TRUE(test::wait_until(
      [&] { return card_text().find("Idle time unavailable") != std::string::npos; }, 5s))
      << card_text();
  EXPECT_EQ(page().execute("return document.querySelector('.status-idle').title"),
            "No IdleMonitor service found");
  save_screenshot("idle-unavailable.png");
  // Several ticks on, still one line.
  std::this_thread::sleep_for(3s);
  auto err = session->program().err();
  EXPECT_EQ(err.find(unavailable), err.rfind(unavailable));
  EXPECT_NE(err.find(unavailable), std::string::npos) << err;

  // A page loaded again after its process ended knows it at once, though
  // the source has not changed since.
  pid_t web = test::web_process_of(session->program().pid());
  ASSERT_NE(web, 0);
  ASSERT_EQ(kill(web, SIGKILL), 0);
  ASSERT_TRUE(
      test::wait_until([&] { return test::web_process_of(session->program().pid()) != web; }, 10s));
  session->attach_to_page_again();
  ASSERT_TRUE(test::wait_until(
      [&] { return card_text().find("Idle time unavailable") != std::string::npos; }, 10s))
      << card_text();

  std::string name = "org.example.Mutter.IdleMonitor";
  test::IdleMonitorService monitor(session->desktop().bus(), {"--reply=5000", name});
  EXPECT_TRUE(
      test::wait_until([&] { return card_text().find("Idle for 00:00:05") != std::string::npos; }, 5s))
      << card_text();
  EXPECT_EQ(page().execute("return document.querySelector('.status-idle').title"), "");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(session->count_output("Idle time available again\n"), 1u);
}

// KDE Plasma and sway: no idle monitor on the bus, so the compositor's own
// idle protocol says how idle the user is, and input on its seat ends the
// nag. The program's window is on the X server, as an X11 program's is on
// Xwayland; input there reaches no compositor.
class EndToEndOnCompositor : public EndToEnd,
                             public testing::WithParamInterface<test::CompositorKind> {};

TEST_P(EndToEndOnCompositor, NagsAtTheThresholdAndStopsOnTheCompositorsInput) {
  start({.compositor = GetParam()});
  set_threshold("10s");
  session->user_input();
  auto idle_from = Clock::now();
  auto resolved = session->wait_for_output("Request to play sound: brrap.mp3\n", kNagWait);
  ASSERT_TRUE(resolved) << session->program().out() << session->program().err();
  auto nag_at = Clock::now();
  EXPECT_GE(nag_at - idle_from, 9s);
  auto started = session->wait_for_output("Audio starting... 🔈\n", 5s, *resolved);
  ASSERT_TRUE(started);
  EXPECT_TRUE(sound_heard_after(nag_at - 500ms, 5s)) << "the nag was not heard";

  auto stopped = stop_by_being_back(*started);
  ASSERT_TRUE(stopped) << session->program().out();
  EXPECT_TRUE(test::wait_until([&] { return tile("Nags") == "1"; }, 3s)) << tile("Nags");
  EXPECT_EQ(session->program().err().find("Idle time unavailable"), std::string::npos)
      << session->program().err();
}

INSTANTIATE_TEST_SUITE_P(Headless, EndToEndOnCompositor,
                         testing::Values(test::CompositorKind::kwin, test::CompositorKind::sway),
                         [](const auto& info) { return test::to_string(info.param); });

// The program as a developer starts it by hand from the build tree, with no
// source directory named: the sounds come from music/ beside it.
TEST_F(EndToEnd, TheBuiltProgramStartedByHandPlaysItsOwnSounds) {
  start({.env = {{"BRRAP_SOURCE_DIR", std::nullopt}}});
  const auto beside = std::filesystem::path(test::program_path()).parent_path() / "music";
  for (const char* name : {"uoooo.mp3", "brrap.mp3"}) {
    auto from = Clock::now();
    EXPECT_EQ(session->invoke("play_sound", {{"name", name}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(session->wait_for_output(
        "🎯 SUCCESS: Resolved path to: \"" + (beside / name).string() + "\"\n", 10s))
        << session->program().out() << session->program().err();
    EXPECT_TRUE(sound_heard_after(from, 10s)) << session->program().err();
  }
}

}  // namespace
}  // namespace brrap
