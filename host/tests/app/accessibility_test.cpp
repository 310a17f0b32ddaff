// The real program as a screen reader meets it: its accessibility tree read
// over AT-SPI on an accessibility bus of the test's own desktop, while the
// page is driven through WebDriver and the keyboard of the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <thread>

#include "program_session.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;
using test::Accessible;

bool matches(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

class ScreenReading : public testing::Test {
 protected:
  void SetUp() override {
    test::ProgramOptions options;
    options.accessibility = true;
    session = std::make_unique<test::ProgramSession>(std::move(options));
    std::optional<Accessible> listen;
    ASSERT_TRUE(test::wait_until(
        [&] { return (listen = reader().find("button", "Listen Sound")).has_value(); }, 40s))
        << session->program().err();
    std::cout << "this release's AT-SPI names a push button's role \"" << listen->role_name << "\"\n";
  }

  void TearDown() override {
    if (HasFailure() && session) {
      std::cerr << "program stderr:\n" << session->program().err() << "accessibility tree:\n";
      for (const auto& accessible : reader().tree())
        std::cerr << "  [" << accessible.role << " (" << accessible.role_name << ")] "
                  << accessible.name << " | " << accessible.text.value_or("") << "\n";
    }
  }

  test::ScreenReader reader() { return session->screen_reader(); }

  // The first accessible that `holds`, once the tree has one.
  std::optional<Accessible> wait_for(const std::function<bool(const Accessible&)>& holds,
                                     std::chrono::milliseconds timeout = 20s) {
    std::optional<Accessible> found;
    test::wait_until(
        [&] {
          for (auto& accessible : reader().tree())
            if (holds(accessible)) return (found = accessible).has_value();
          return false;
        },
        timeout, 100ms);
    return found;
  }

  // The focused control; the preview buttons are toggle buttons.
  std::optional<Accessible> focused_button() {
    return wait_for(
        [](const Accessible& a) {
          return a.focused && (a.role == "button" || a.role == "toggle button");
        },
        10s);
  }

  std::optional<Accessible> live_region() {
    return wait_for([](const Accessible& a) { return a.live == "polite"; });
  }

  void click(const std::string& css) {
    auto element = session->page().find(css);
    ASSERT_TRUE(element) << "nothing matches " << css;
    session->page().click(*element);
  }

  void press(const std::string& key) {
    test::ChildProcess xdotool({"xdotool", "key", key},
                               {{"DISPLAY", session->desktop().xvfb().display()}}, session->dir());
    ASSERT_EQ(xdotool.wait_exit(10s), 0) << xdotool.err();
  }

  std::unique_ptr<test::ProgramSession> session;
};

TEST_F(ScreenReading, TheCardsValuesAreObjectsNamedWithTheirLabels) {
  auto idle = wait_for([](const Accessible& a) {
    return a.role == "timer" && matches(a.name, "Idle for \\d\\d:\\d\\d:\\d\\d");
  });
  ASSERT_TRUE(idle);
  // A timer is read when asked for, never announced at each second.
  EXPECT_EQ(idle->live, "off");
  auto nags = wait_for([](const Accessible& a) { return a.name == "Nags 0"; });
  auto focus = wait_for([](const Accessible& a) { return matches(a.name, "Focus \\d+ seconds?"); });
  auto streak = wait_for([](const Accessible& a) { return a.name == "Streak 1 day"; });
  ASSERT_TRUE(nags && focus && streak);

  // Each value is there at its own place on the screen, not only as part of the whole document.
  for (const auto& [value, pattern] : {std::pair{*idle, "Idle for \\d\\d:\\d\\d:\\d\\d"},
                                       {*nags, "Nags 0"},
                                       {*focus, "Focus \\d+ seconds?"},
                                       {*streak, "Streak 1 day"}}) {
    auto there = reader().at(value.centre_x(), value.centre_y());
    ASSERT_TRUE(there) << value.name;
    EXPECT_TRUE(matches(there->name, pattern))
        << "at " << value.name << " the reader finds [" << there->role << "] " << there->name;
  }

  // Names as written, not in the capitals they are drawn in.
  EXPECT_TRUE(reader().find("toggle button", "Pause Session"));
  EXPECT_TRUE(reader().find("button", "Settings"));
  for (const auto& accessible : reader().tree()) EXPECT_NE(accessible.name, "PAUSE SESSION");

  auto region = live_region();
  ASSERT_TRUE(region);
  EXPECT_EQ(region->text.value_or("?"), "");
}

TEST_F(ScreenReading, ANagAndItsStopAreSaidPolitely) {
  ASSERT_TRUE(test::wait_until([&] { return session->audio().opened(); }, 20s));
  // Ten seconds and no repeat: one nag, stopped by the next input.
  click("button[aria-label='Settings']");
  ASSERT_TRUE(test::wait_until([&] { return session->page().find(".settings-save").has_value(); }, 5s));
  // Clicked where the panel comes to rest, as a person does.
  ASSERT_TRUE(test::wait_until([&] { return session->page().at_rest(); }, 5s));
  session->page().click(*session->page().find_by_text("button", "10s"));
  click("button[role='switch']");
  click(".settings-save");
  ASSERT_TRUE(wait_for([](const Accessible& a) { return a.name == "Pause Session"; }));
  session->user_input();

  std::vector<std::string> said;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto region = live_region();
        if (region && (said.empty() || said.back() != region->text))
          said.push_back(region->text.value_or(""));
        return !said.empty() && said.back() == "Nag playing";
      },
      30s, 200ms))
      << session->program().out();
  session->user_input();
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto region = live_region();
        if (region && said.back() != region->text) said.push_back(region->text.value_or(""));
        return said.back() == "Nag stopped";
      },
      30s, 200ms))
      << testing::PrintToString(said) << session->program().out();
  // Nothing else was said in all that time: not the idle clock's seconds.
  // Where reading the tree outlasted the ten seconds, a first nag came and
  // went before the listening began, and the region still says so.
  EXPECT_TRUE((said == std::vector<std::string>{"", "Nag playing", "Nag stopped"}) ||
              (said == std::vector<std::string>{"Nag stopped", "Nag playing", "Nag stopped"}))
      << testing::PrintToString(said);
}

TEST_F(ScreenReading, TheSettingsButtonsSayWhatTheyActOnAndEscapeLeaves) {
  click("button[aria-label='Settings']");
  ASSERT_TRUE(
      wait_for([](const Accessible& a) { return a.name == "Preview Brrap (Default), active"; }));
  for (const char* name :
       {"Back", "Repeats", "Custom wait time in seconds", "10 seconds", "3 minutes",
        "Preview Uoooo Motivation", "Set Uoooo Motivation as default", "Preview Alien Abduction",
        "Set Alien Abduction as default", "Drop audio files or click to upload", "Save Changes"})
    EXPECT_TRUE(wait_for([&](const Accessible& a) { return a.name == name; }, 5s)) << name;

  // The used button goes with its row's buttons; the focus stays in the row.
  auto rows = session->page().find_all(".sound");
  ASSERT_EQ(rows.size(), 3u);
  session->page().hover(rows[1]);
  click("button[aria-label='Set Uoooo Motivation as default']");
  auto focused = focused_button();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->name, "Preview Uoooo Motivation, active");

  press("Escape");
  EXPECT_TRUE(wait_for([](const Accessible& a) { return a.name == "Pause Session"; }, 10s));
  focused = focused_button();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->name, "Settings");
}

// A screen reader reads a page's text by offsets, and WebKit's page process
// has ended on some of those calls: offsets in text that cannot be
// selected, attribute runs over a control inside a text, those of list
// items. Every call a reader makes, at every offset of every text of the
// card and of the settings panel, leaves the page's process alive.
TEST_F(ScreenReading, NoCallOfAReaderAtAnyOffsetEndsThePage) {
  const pid_t page = test::web_process_of(session->program().pid());
  ASSERT_NE(page, 0);
  const struct {
    const char* view;
    const char* text;
  } views[] = {{"card", "Watching you..."}, {"settings panel", "Sounds Gallery"}};
  for (const auto& [view, text] : views) {
    if (std::string(view) == "settings panel") {
      click("button[aria-label='Settings']");
      ASSERT_TRUE(
          wait_for([](const Accessible& a) { return a.name == "Preview Brrap (Default), active"; }));
    }
    auto walk = reader().walk_text(page);
    std::cout << "the " << view << ": " << walk.calls << " calls on " << walk.objects.size()
              << " text objects\n";
    EXPECT_FALSE(walk.death) << "the page's process ended in the " << view << " after "
                             << walk.death.value_or("") << ", call " << walk.calls;
    if (walk.death) break;
    // The walk went through the view's own texts, not only the document's.
    EXPECT_TRUE(std::any_of(walk.objects.begin(), walk.objects.end(),
                            [&](const auto& object) { return object.text.starts_with(text); }))
        << "no text object \"" << text << "\" in the " << view;
  }
  EXPECT_EQ(session->program().err().find("Page process ended"), std::string::npos)
      << session->program().err();
}

}  // namespace
}  // namespace brrap
