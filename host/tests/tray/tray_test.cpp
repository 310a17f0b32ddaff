#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "desktop.hpp"

#include "app/tray.hpp"
#include "in_process_app.hpp"
#include "tray/tray_indicator.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;

// Member order matters: each initializer uses members declared above it, and destruction runs in
// reverse, so the desktop outlives the program and the client. The initializers throw because a
// gtest ASSERT cannot leave them; the exception fails the test.
struct RunningTray {
  Desktop desktop;
  std::unique_ptr<ChildProcess> program = desktop.launch();
  TrayItem item = [&] {
    auto found = desktop.watcher().wait_for_item();
    if (!found) throw std::runtime_error("no tray item registered: " + program->err());
    return *found;
  }();
  TrayItemClient client{desktop.bus(), item};
  xcb_window_t window = [&] {
    auto found = desktop.x11().wait_for_window("Brrap");
    if (!found) throw std::runtime_error("no window");
    return *found;
  }();

  // Waits for either state and returns false if it is not reached within 40 seconds.
  bool wait_viewable(bool viewable) {
    return wait_until([&] { return desktop.x11().is_viewable(window) == viewable; }, 40s);
  }
};

TEST(TrayMenu, ShowsTheWindowAndQuitEndsTheProgramWithStatusZero) {
  RunningTray tray;
  auto menu = tray.client.menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "Show");
  EXPECT_EQ(menu[1].label, "Quit");

  // Shown by the page when its splash ends; then closed, which only hides it.
  ASSERT_TRUE(tray.wait_viewable(true));
  tray.desktop.x11().send_delete_window(tray.window);
  EXPECT_TRUE(tray.wait_viewable(false));
  ASSERT_TRUE(tray.client.click("Show"));
  EXPECT_TRUE(tray.wait_viewable(true));
  EXPECT_EQ(tray.desktop.x11().find_window("Brrap"), tray.window);

  ASSERT_TRUE(tray.client.click("Quit")) << tray.program->err();
  EXPECT_EQ(tray.program->wait_exit(10s), 0) << tray.program->err();
  EXPECT_EQ(tray.program->out().find("Tray Left Clicked"), std::string::npos)
      << "the menu handler writes nothing";
  // The program's state went with the application, and the audio worker
  // with it, before the process ended.
  EXPECT_EQ(tray.program->err().find("audio worker still closing"), std::string::npos)
      << tray.program->err();
  // Debian 13's tray library tells every start that it is deprecated: a
  // notice for its developers, which the user is not shown.
  EXPECT_EQ(tray.program->err().find("libayatana-appindicator is deprecated"), std::string::npos)
      << tray.program->err();
}

TEST(TrayIcon, ImageIsAPrivateCopyThatGoesWithTheProgram) {
  RunningTray tray;
  // The path is read while the program runs, since the item can no longer be asked after Quit.
  fs::path image = tray.client.property("IconName");
  ASSERT_TRUE(fs::is_regular_file(image)) << image;
  EXPECT_EQ(image.parent_path().parent_path(), tray.desktop.runtime_dir());
  struct stat info {};
  ASSERT_EQ(stat(image.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A PNG of the window icon at its largest, for the tray to scale down to its panel's size.
  auto bytes = read_file(image);
  // A PNG has an 8-byte signature, then the header chunk's length and type at 4 bytes each, so
  // width starts at byte 16 and height at 20. Both end by byte 24, which this guard keeps in
  // range.
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // Reads a big-endian number. Going through uint8_t keeps bytes above 127 from being
  // sign-extended; 00 00 01 00 gives 1 << 8 = 256.
  auto be32 = [&](std::size_t at) {
    return (unsigned(std::uint8_t(bytes[at])) << 24) | (unsigned(std::uint8_t(bytes[at + 1])) << 16) |
           (unsigned(std::uint8_t(bytes[at + 2])) << 8) | unsigned(std::uint8_t(bytes[at + 3]));
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);

  ASSERT_TRUE(tray.client.click("Quit"));
  ASSERT_EQ(tray.program->wait_exit(10s), 0);
  EXPECT_FALSE(fs::exists(image.parent_path()));
}

class TrayIconOnSignal : public testing::TestWithParam<int> {};

TEST_P(TrayIconOnSignal, ImageDirectoryIsRemovedAndTheSignalEndsTheProgram) {
  RunningTray tray;
  fs::path image = tray.client.property("IconName");
  ASSERT_TRUE(fs::exists(image));
  tray.program->signal(GetParam());
  // The expected status is 128 plus the signal number, for example 143 for SIGTERM (15).
  EXPECT_EQ(tray.program->wait_exit(10s), 128 + GetParam());
  EXPECT_FALSE(fs::exists(image.parent_path()));
}

// The abbreviated signal name, such as TERM, becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Signals, TrayIconOnSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A watcher that acknowledges the first registration and forgets it is what
// the indicator library's lost start-up race looks like from the tray.
TEST(TrayIcon, IsMadeAgainWhenTheTrayHasNotListedIt) {
  Desktop desktop({.lost_registrations = 1});
  auto program = desktop.launch();
  auto item = desktop.watcher().wait_for_item(60s);
  ASSERT_TRUE(item) << program->err();
  TrayItemClient client(desktop.bus(), *item);
  EXPECT_EQ(client.menu().size(), 2u);
  ASSERT_TRUE(client.click("Quit"));
  EXPECT_EQ(program->wait_exit(10s), 0) << program->err();
}

// Each form in which a tray lists the icon is recognised as ours: an icon
// taken for unlisted is made again, and the tray shows it again each time.
class ListedTrayIcon : public testing::TestWithParam<ItemListing> {};

TEST_P(ListedTrayIcon, IsNotMadeAgain) {
  Desktop desktop({.listing = GetParam()});
  auto program = desktop.launch();
  ASSERT_TRUE(desktop.watcher().wait_for_item()) << program->err();
  // The indicator reads the listing once its registration check is due; an
  // icon taken for unlisted would register again within the time the check
  // gives a registration.
  ASSERT_TRUE(wait_until([&] { return desktop.watcher().listings() > 0; }, 60s))
      << "the listing was never read: " << program->err();
  std::this_thread::sleep_for(kRegistrationCheckDelay);
  EXPECT_EQ(desktop.watcher().items().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Listings, ListedTrayIcon,
                         testing::Values(ItemListing::name_at_path, ItemListing::name_path),
                         [](const auto& info) { return name_of(info.param); });

TEST(TrayIcon, AWatcherThatAppearsOrRestartsLaterGetsTheIcon) {
  Desktop desktop;
  // Stopped before the launch, so the program starts with no watcher on the bus.
  desktop.watcher().stop();
  auto program = desktop.launch();
  ASSERT_TRUE(desktop.x11().wait_for_window("Brrap")) << program->err();
  TempDir logs;
  for (int watcher = 1; watcher <= 2; ++watcher) {
    SCOPED_TRACE(watcher == 1 ? "a watcher that appears later" : "a watcher that restarts");
    // Destroyed at the end of each pass, so the second pass gives the same running program a
    // watcher that went away and came back.
    TestWatcher later(desktop.bus(), logs.path());
    auto item = later.wait_for_item(60s);
    ASSERT_TRUE(item) << program->err();
    EXPECT_EQ(TrayItemClient(desktop.bus(), *item).menu().size(), 2u);
  }
  EXPECT_TRUE(program->running());
}

// The error text is one summary line, then one line per name in the order tried. The last getline
// must fail, so extra lines are caught too.
TEST(IndicatorLibrary, FailureNamesEveryLibraryWithTheLoadersReason) {
  const char* names[] = {"libbrrap-missing-1.so.1", "libbrrap-missing-2.so.1", "libbrrap-missing-3.so",
                         "libbrrap-missing-4.so"};
  auto library = load_indicator_library(names);
  ASSERT_FALSE(library);
  std::istringstream lines(library.error().text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Failed to load ayatana-appindicator3 or appindicator3 dynamic library");
  for (const char* name : names) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(line.starts_with(name)) << line;
    EXPECT_NE(line.find("No such file"), std::string::npos) << line;
  }
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(IndicatorLibrary, LaterNameIsTriedWhenEarlierOnesFail) {
  // The second name is a real one, so this test needs that library installed.
  const char* names[] = {"libbrrap-missing.so.1", kIndicatorLibraries[0]};
  EXPECT_TRUE(load_indicator_library(names));
}

}  // namespace
}  // namespace brrap::test

namespace brrap::test {
namespace {

// Ids match exactly: another case, an empty id or a trailing space must not print, show the window
// or set an exit status. The closing "show" proves that the same host does react to a known id.
TEST(MenuEvents, UnknownItemsChangeNothing) {
  InProcessApp app;
  for (std::string id : {"Show", "SHOW", "hide", "", "quit "}) {
    SCOPED_TRACE(id);
    testing::internal::CaptureStdout();
    on_menu_event(app.host(), id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(app.window().is_visible());
    EXPECT_EQ(app.host().exit_status(), std::nullopt);
  }
  on_menu_event(app.host(), "show");
  EXPECT_TRUE(app.window().is_visible());
}

}  // namespace
}  // namespace brrap::test
