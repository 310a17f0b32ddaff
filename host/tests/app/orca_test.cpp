// The real program with the real screen reader: Orca reads the test
// desktop, the program is driven only from the X server's keyboard, and what
// the user hears is taken from Orca's own log. One program session goes
// through the card, the pause, the settings and a nag while another program
// is active, as a user would in one sitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>

#include "program_session.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// Orca's echo of the keys themselves: "tab " on Orca 43, "tab" on 48.
bool is_key_echo(const std::string& text) {
  auto key = text.substr(0, text.find_last_not_of(' ') + 1);
  return key == "tab" || key == "space" || key == "escape";
}

class SpokenByOrca : public testing::Test {
 protected:
  void SetUp() override {
    test::ProgramOptions options;
    options.screen_reader = true;
    // Driven from the keyboard alone: no WebDriver in the page.
    options.drive_page = false;
    session = std::make_unique<test::ProgramSession>(std::move(options));
    std::cout << "Orca " << orca().version() << "\n";
  }

  // How this Orca words what the page shows. Orca 48 (Debian 13) calls a
  // push button "button", after AT-SPI 2.56's own new name, says an
  // image's role after its name ("Nags 0 image") and a switch as one
  // ("Repeats on switch."), where Orca 43 (Debian 12) says "push button",
  // ends the name ("Nags 0.") and takes a switch for a toggle button
  // ("Repeats toggle button pressed.").
  bool orca_48() { return orca().major_version() >= 48; }
  std::string button() { return orca_48() ? "button" : "push button"; }
  std::string image() { return orca_48() ? " image" : "\\."; }
  std::string switched_on() { return orca_48() ? " on switch\\." : " toggle button pressed\\."; }
  std::string switched_off() { return orca_48() ? "off" : "not pressed"; }

  void TearDown() override {
    if (HasFailure() && session)
      std::cerr << "Orca said:\n"
                << orca().transcript() << "program stderr:\n"
                << session->program().err();
  }

  test::Orca& orca() { return session->orca(); }

  void press(const std::string& key) {
    test::ChildProcess xdotool({"xdotool", "key", key},
                               {{"DISPLAY", session->desktop().xvfb().display()}}, session->dir());
    ASSERT_EQ(xdotool.wait_exit(10s), 0) << xdotool.err();
  }

  // Presses `key` and answers what Orca said for it: what follows Orca's
  // echo of this press, once it has said something, until it is quiet or
  // echoes another key. Empty when it said nothing in time.
  std::vector<std::string> say_after(const std::string& key, std::chrono::milliseconds timeout = 6s) {
    std::string echo = key;
    std::transform(echo.begin(), echo.end(), echo.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    auto from = orca().spoken().size();
    press(key);
    auto echoed = orca().wait_for(
        [&](const std::string& text) { return is_key_echo(text) && text.starts_with(echo); }, from,
        timeout);
    if (!echoed) return {};
    if (!orca().wait_for([](const std::string& text) { return !is_key_echo(text); }, *echoed, timeout))
      return {};
    std::size_t seen = 0;
    test::wait_until(
        [&] {
          auto now = orca().spoken().size();
          bool quiet = now == seen;
          seen = now;
          return quiet;
        },
        2s, 300ms);
    std::vector<std::string> said;
    auto all = orca().spoken();
    // Orca may echo the same press twice.
    auto i = *echoed;
    while (i < all.size() && is_key_echo(all[i].text)) ++i;
    for (; i < all.size() && !is_key_echo(all[i].text); ++i) said.push_back(all[i].text);
    return said;
  }

  // Tabs until Orca says `wanted` (a pattern), at most `limit` times;
  // answers everything said on the way, the wanted line last.
  std::vector<std::string> tab_to(const std::string& wanted, int limit = 16) {
    std::vector<std::string> said;
    for (int i = 0; i < limit; ++i) {
      auto step = say_after("Tab");
      said.insert(said.end(), step.begin(), step.end());
      if (std::any_of(step.begin(), step.end(),
                      [&](const std::string& s) { return matches(s, wanted); }))
        return said;
    }
    ADD_FAILURE() << "Tab never reached " << wanted;
    return said;
  }

  std::unique_ptr<test::ProgramSession> session;
};

bool any_matches(const std::vector<std::string>& said, const std::string& pattern) {
  return std::any_of(said.begin(), said.end(),
                     [&](const std::string& s) { return matches(s, pattern); });
}

std::string joined(const std::vector<std::string>& said) {
  std::string out;
  for (const auto& s : said) out += "[" + s + "] ";
  return out;
}

TEST_F(SpokenByOrca, TheCardThePauseTheSettingsAndANagWhileAway) {
  ASSERT_TRUE(
      orca().wait_for([](const std::string& s) { return matches(s, "Brrap frame\\.?"); }, 0, 60s))
      << session->program().err();

  // Every stop of a Tab cycle through the card says what it is; the card's
  // values are among them, read as they are when they are reached. The idle
  // clock reads whatever time the start took before the first key press.
  tab_to("Settings " + button() + "\\.");
  auto around = tab_to("Settings " + button() + "\\.");
  for (const std::string& stop :
       {std::string("Idle for \\d\\d:\\d\\d:\\d\\d timer\\."), "Nags 0" + image(),
        "Focus \\d+ seconds?" + image(), "Streak 1 day" + image(), "Listen Sound " + button() + "\\.",
        std::string("Pause Session toggle button not pressed\\.")})
    EXPECT_TRUE(any_matches(around, stop)) << stop << " not in " << joined(around);
  auto focus_then =
      std::find_if(around.begin(), around.end(), [](auto& s) { return matches(s, "Focus.*"); });

  // The pause button says what it does now, each time it is pressed.
  tab_to("Pause Session toggle button not pressed\\.");
  auto paused = say_after("space");
  EXPECT_TRUE(any_matches(paused, "Resume Monitoring toggle button pressed\\.")) << joined(paused);
  auto resumed = say_after("space");
  EXPECT_TRUE(any_matches(resumed, "Pause Session toggle button not pressed\\.")) << joined(resumed);

  // A value read again is read as it is now, not as it was first read.
  auto again = tab_to("Focus \\d+ seconds?" + image());
  ASSERT_NE(focus_then, around.end());
  EXPECT_NE(again.back(), *focus_then) << "the focus tile read twice the same";

  // The settings: the presets in words, the sounds without their emoji and
  // the active one said; then ten seconds without repeats, set from the keys.
  tab_to("Settings " + button() + "\\.");
  say_after("space");
  auto settings = tab_to("Repeats" + switched_on());
  auto repeats = say_after("space");
  EXPECT_TRUE(any_matches(repeats, switched_off())) << joined(repeats);
  auto presets = tab_to("10 seconds toggle button not pressed\\.");
  auto chosen = say_after("space");
  EXPECT_TRUE(any_matches(chosen, "pressed")) << joined(chosen);
  auto rest = tab_to("Save Changes " + button() + "\\.", 30);
  for (const auto* part : {&presets, &rest})
    settings.insert(settings.end(), part->begin(), part->end());
  for (const std::string& stop :
       {std::string("3 minutes toggle button not pressed\\."),
        std::string("10 minutes toggle button not pressed\\."),
        std::string("Preview Brrap \\(Default\\), active toggle button not pressed\\."),
        std::string("Preview Alien Abduction toggle button not pressed\\."),
        "Set Alien Abduction as default " + button() + "\\."})
    EXPECT_TRUE(any_matches(settings, stop)) << stop << " not in " << joined(settings);
  for (const auto& said : settings) {
    EXPECT_EQ(said.find("👽"), std::string::npos) << said;
    EXPECT_NE(said, "Set as default.") << joined(settings);
  }

  // Back on the card, with the window no longer the active one: another
  // program takes it, and the user goes away.
  press("Escape");
  ASSERT_TRUE(
      orca().wait_for([&](const std::string& s) { return matches(s, "Settings " + button() + "\\."); },
                      orca().spoken().size() - 1, 10s));
  auto window = session->x11().find_window("Brrap");
  ASSERT_TRUE(window);
  test::ChildProcess other({"xmessage", "-title", "Another program", "Another program"},
                           {{"DISPLAY", session->desktop().xvfb().display()}}, session->dir());
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto active = session->x11().active_window();
        return active && *active != *window;
      },
      20s));
  auto away = orca().spoken().size();
  ASSERT_TRUE(orca().wait_for(
      [](const std::string& s) { return matches(s, "Notification Nag playing.*"); }, away, 40s))
      << orca().transcript(away);
  session->user_input();
  ASSERT_TRUE(
      test::wait_until([&] { return !session->desktop().notifications().closed().empty(); }, 10s));
  EXPECT_EQ(session->desktop().notifications().closed(),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                {1, static_cast<std::uint32_t>(test::NotificationDaemon::Closed::ByCall)}}));
  // What the user hears from the nag's start to its stop, and after it:
  // the notice once, nothing when it is withdrawn.
  std::cerr << "Orca, away and back:\n" << orca().transcript(away);
  auto said = orca().spoken();
  EXPECT_EQ(std::count_if(said.begin() + static_cast<std::ptrdiff_t>(away), said.end(),
                          [](const test::Utterance& u) { return u.text.starts_with("Notification"); }),
            1);

  // Nothing that Orca said in the whole session was a nameless stop.
  for (const auto& said : orca().spoken())
    EXPECT_EQ(said.text.find("grayed"), std::string::npos) << said.text;
}

}  // namespace
}  // namespace brrap
