// The nag's desktop notification, as the program puts it up for a
// screen-reader user: on the desktop's real notification service, which is
// told whose it is, and on one that is slow or never answers, where there is
// still never more than one of ours and none outlives the nag it told of.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "app/nag_notice.hpp"
#include "desktop.hpp"
#include "glue/glib.hpp"

namespace brrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's GLib callbacks run on this thread's main context.
void pump_for(std::chrono::milliseconds time) {
  auto until = test::Clock::now() + time;
  while (test::Clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test::wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
      },
      timeout, 5ms);
}

// A desktop whose screen-reader setting is on: the program then tells each
// nag in a notification.
class NagNoticeTest : public testing::Test {
 protected:
  void enter(test::DesktopParts parts) {
    desktop.emplace(parts);
    desktop->enter();
    // Kept in memory, as every setting of the test process is.
    glib::RefPtr<GSettings> settings(g_settings_new("org.gnome.desktop.a11y.applications"));
    g_settings_set_boolean(settings.get(), "screen-reader-enabled", TRUE);
  }
  std::optional<test::Desktop> desktop;
};

// The value of a key in a desktop entry's main group.
std::string desktop_key(const fs::path& file, const std::string& key) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> entry(g_key_file_new(), g_key_file_unref);
  if (!g_key_file_load_from_file(entry.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return "";
  glib::StringPtr value(
      g_key_file_get_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, key.c_str(), nullptr));
  return value ? value.get() : "";
}

TEST_F(NagNoticeTest, TellsTheDesktopWhoseNotificationItIs) {
  enter({.tray = false, .notifications = true});
  NagNotice notice;
  notice.nag_started();
  auto& daemon = desktop->notifications();
  ASSERT_TRUE(pump_until([&] { return !daemon.received().empty(); }, 10s));
  auto call = daemon.received().front();
  EXPECT_EQ(call.app_name, "Brrap");
  EXPECT_EQ(call.summary, kNagNoticeSummary);

  // What the program is installed as: its desktop entry, named by the hint,
  // and the icon it names, under which the icon theme finds the program's
  // own picture.
  test::TempDir prefix;
  test::ChildProcess install(
      {"cmake", "--install", fs::path(test::program_path()).parent_path().parent_path(), "--prefix",
       prefix.path()},
      {}, prefix.path());
  ASSERT_EQ(install.wait_exit(120s), 0) << install.err();
  ASSERT_TRUE(call.hints.contains("desktop-entry"));
  auto entry =
      prefix.path() / "share/applications" /
      (call.hints["desktop-entry"].substr(1, call.hints["desktop-entry"].size() - 2) + ".desktop");
  ASSERT_TRUE(fs::exists(entry)) << call.hints["desktop-entry"];
  EXPECT_EQ(desktop_key(entry, "Icon"), call.app_icon);
  // Looked up as a desktop does, in the data folders' icon themes, the
  // system's own among them for the theme's index.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  glib::RefPtr<GtkIconTheme> theme(gtk_icon_theme_new());
  const auto installed = prefix.path() / "share/icons";
  const char* search[] = {installed.c_str(), "/usr/share/icons"};
  gtk_icon_theme_set_search_path(theme.get(), search, 2);
  for (int size : {32, 128, 256}) {
    glib::RefPtr<GtkIconInfo> icon(
        gtk_icon_theme_lookup_icon(theme.get(), call.app_icon.c_str(), size, GtkIconLookupFlags{}));
    ASSERT_TRUE(icon) << call.app_icon << " is no icon of the theme";
    EXPECT_TRUE(std::string(gtk_icon_info_get_filename(icon.get())).starts_with(installed.string()))
        << gtk_icon_info_get_filename(icon.get());
  }

  notice.user_back();
  ASSERT_TRUE(pump_until([&] { return !daemon.closed().empty(); }, 10s));
  EXPECT_EQ(daemon.closed().size(), 1u);
}

// Our stand-in for a service that is slow or never answers
// (helpers/test_notification_service), and what it went through.
class TestService {
 public:
  TestService(const test::Desktop& desktop, std::vector<std::string> options) {
    options.insert(options.begin(), std::string(BRRAP_TEST_HELPERS_DIR) + "/test_notification_service");
    process_.emplace(std::move(options), desktop.environment(), dir_.path());
    if (!test::wait_until([&] { return process_->out().starts_with("ready\n"); }, 10s))
      throw std::runtime_error("the notification service did not start: " + process_->err());
  }
  void stop() { process_->stop(); }

  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::istringstream in(process_->out());
    for (std::string line; std::getline(in, line);)
      if (line != "ready") lines.push_back(line);
    return lines;
  }
  std::vector<std::string> events(const std::string& kind) const {
    auto all = events();
    std::vector<std::string> some;
    std::copy_if(all.begin(), all.end(), std::back_inserter(some),
                 [&](const std::string& line) { return line.starts_with(kind + " "); });
    return some;
  }
  // The most notifications it had up at once, and how many it has now.
  int most_up() const {
    int most = 0;
    for (const auto& line : events("up")) most = std::max(most, std::stoi(line.substr(3)));
    return most;
  }
  int up() const {
    auto lines = events("up");
    return lines.empty() ? 0 : std::stoi(lines.back().substr(3));
  }

 private:
  test::TempDir dir_;
  std::optional<test::ChildProcess> process_;
};

// Three nags 300 ms apart, the user back soon after, with the service
// answering at once, in 3 s, or never: one of ours up at most, and none
// left once the service has answered for the user's return.
TEST_F(NagNoticeTest, AtMostOneOfOursHoweverSlowTheService) {
  enter({.tray = false});
  struct Case {
    std::vector<std::string> options;
    std::size_t notifies;
    int left_up;
  };
  const Case cases[] = {
      // Each later nag replaces the one before in place.
      {{}, 3, 0},
      // Sent once; the nags after it wait for its answer, and the user is
      // back before it comes: it is closed the moment it does.
      {{"--delay-ms=3000"}, 1, 0},
      // Sent once, never answered: nothing to close it by, nothing more sent.
      {{"--never"}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "at once" : c.options[0]);
    TestService service(*desktop, c.options);
    {
      NagNotice notice;
      for (int nag = 0; nag < 3; ++nag) {
        notice.nag_started();
        pump_for(300ms);
      }
      notice.user_back();
      pump_for(4s);
      EXPECT_EQ(service.events("notify").size(), c.notifies);
      EXPECT_EQ(service.most_up(), 1);
      EXPECT_EQ(service.up(), c.left_up);
      if (c.options == std::vector<std::string>{"--delay-ms=3000"}) {
        auto events = service.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(std::vector(events.end() - 3, events.end()),
                  (std::vector<std::string>{"answer 1", "close 1", "up 0"}));
      }
    }
    service.stop();
  }
}

// A service that never answers gets the wait's bound and then nothing
// more; one that takes its place gets the next nag.
TEST_F(NagNoticeTest, AServiceThatNeverAnswersIsGivenUpUntilAnotherTakesItsPlace) {
  enter({.tray = false});
  std::optional<TestService> hung(std::in_place, *desktop, std::vector<std::string>{"--never"});
  NagNotice notice;
  testing::internal::CaptureStderr();
  notice.nag_started();
  pump_for(std::chrono::milliseconds(kNotifyTimeoutMs) + 2s);
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Notification service did not answer: Timeout was reached\n");
  notice.user_back();
  notice.nag_started();
  pump_for(1s);
  EXPECT_EQ(hung->events("notify").size(), 1u);

  hung->stop();
  hung.reset();
  TestService next(*desktop, {});
  pump_for(500ms);
  notice.user_back();
  notice.nag_started();
  ASSERT_TRUE(pump_until([&] { return next.up() == 1; }, 10s)) << testing::PrintToString(next.events());
  notice.user_back();
  EXPECT_TRUE(pump_until([&] { return next.up() == 0; }, 10s));
}

}  // namespace
}  // namespace brrap
