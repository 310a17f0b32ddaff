// The session-start entry as desktops read it: desktop-file-validate
// checks it, and GIO's desktop-entry launcher (what GNOME's session uses
// where it starts entries itself) runs it.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "facilities/autostart.hpp"
#include "glue/glib.hpp"
#include "servers.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLaunchArguments = {"--minimized"};

// A program that writes how it was started (its path, then its arguments,
// each ended by a NUL) into a file beside the test's.
fs::path recording_program(const fs::path& path, const fs::path& record) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << record.string() << "'\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, '\0');) parts.push_back(part);
  return parts;
}

// desktop-file-validate's verdict: its exit status and what it said.
std::pair<int, std::string> validate(const fs::path& entry, const fs::path& log_dir) {
  ChildProcess validator({"desktop-file-validate", entry.string()}, {}, log_dir);
  auto status = validator.wait_exit(20s).value_or(-1);
  return {status, validator.out() + validator.err()};
}

// Runs the entry as a desktop's session does at login.
bool launch(const fs::path& entry) {
  glib::RefPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!info) return false;
  glib::Error error;
  return g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out());
}

// Program paths with what the Exec rules reserve: quoting, the characters
// escaped inside quotes, and the backslash, which the string escape
// doubles once more.
TEST(AutostartEntry, ADesktopStartsTheProgramWithTheLaunchArguments) {
  const std::vector<std::string> names = {
      "brrap",       "my programs/brrap", "it's \"brrap\" for $HOME `now`", "brrap;&|<>~*?#()=",
      "back\\slash", "été/ブラップ",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto record = dir.path() / "started";
    auto program = recording_program(dir.path() / "bin" / name, record);
    auto entry = dir.path() / "autostart" / "zop.brrap.app.desktop";
    ASSERT_TRUE(enable_autostart({entry, "Brrap", program, kLaunchArguments}));

    auto [status, said] = validate(entry, dir.path());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
    ASSERT_TRUE(launch(entry));
    ASSERT_TRUE(wait_until([&] { return fs::exists(record) && !read_file(record).empty(); }, 10s));
    EXPECT_EQ(split_at_nul(read_file(record)),
              (std::vector<std::string>{program.string(), "--minimized"}));
    EXPECT_EQ(autostart_enabled(entry).value(), true);
  }
}

TEST(AutostartEntry, ThePathsAnEntryCannotHoldAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/\xff"
       "brrap",
       "not UTF-8"},
      {"/opt/br\x01rap", "control character"},
      {"/opt/new\nline", "control character"},
  };
  for (const auto& [path, why] : cases) {
    TempDir dir;
    auto entry = dir.path() / "autostart" / "zop.brrap.app.desktop";
    auto written = enable_autostart({entry, "Brrap", path, kLaunchArguments});
    ASSERT_FALSE(written) << path;
    EXPECT_NE(written.error().text.find(why), std::string::npos) << written.error().text;
    EXPECT_FALSE(fs::exists(entry));
  }
}

// Enabled is what a desktop would do at login: run the entry. Desktops'
// own startup settings turn an entry off in place.
TEST(AutostartEntry, IsEnabledOnlyWhileADesktopWouldRunIt) {
  const std::vector<std::pair<std::string, bool>> files = {
      {"[Desktop Entry]\nType=Application\nName=Brrap\nExec=brrap\n", true},
      {"[Desktop Entry]\nType=Application\nName=Brrap\nExec=brrap\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nName=Brrap\nExec=brrap\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"[Desktop Entry]\nType=Application\nName=Brrap\nExec=brrap\nX-GNOME-Autostart-enabled=true\n",
       true},
      {"not an entry at all\n", false},
  };
  for (const auto& [text, enabled] : files) {
    SCOPED_TRACE(text);
    TempDir dir;
    auto entry = dir.path() / "zop.brrap.app.desktop";
    std::ofstream(entry) << text;
    auto answer = autostart_enabled(entry);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, enabled);
  }
}

TEST(AutostartEntry, DisableRemovesTheEntryAndIsDoneWhenThereIsNone) {
  TempDir dir;
  auto entry = dir.path() / "autostart" / "zop.brrap.app.desktop";
  EXPECT_EQ(autostart_enabled(entry).value(), false);
  EXPECT_TRUE(disable_autostart(entry));
  ASSERT_TRUE(enable_autostart({entry, "Brrap", "/usr/bin/brrap", kLaunchArguments}));
  EXPECT_EQ(autostart_enabled(entry).value(), true);
  // Enabled again, the entry is written anew in place.
  ASSERT_TRUE(enable_autostart({entry, "Brrap", "/usr/bin/brrap", kLaunchArguments}));
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
  ASSERT_TRUE(disable_autostart(entry));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart_enabled(entry).value(), false);
}

// Each failure says which file and why, for the switch to show.
TEST(AutostartEntry, FailuresNameTheFileAndTheReason) {
  TempDir dir;
  // The autostart folder's place taken by a file.
  std::ofstream(dir.path() / "autostart") << "";
  auto beneath_file = dir.path() / "autostart" / "zop.brrap.app.desktop";
  auto written = enable_autostart({beneath_file, "Brrap", "/usr/bin/brrap", kLaunchArguments});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text.rfind(
                "cannot make the autostart folder " + (dir.path() / "autostart").string() + ": ", 0),
            0u)
      << written.error().text;

  // The entry's place taken by a folder that holds something: no entry a
  // desktop would run, and none that can be written or removed.
  auto folder_entry = dir.path() / "config" / "autostart" / "zop.brrap.app.desktop";
  fs::create_directories(folder_entry / "inside");
  for (const auto& failure :
       {enable_autostart({folder_entry, "Brrap", "/usr/bin/brrap", kLaunchArguments}),
        disable_autostart(folder_entry)}) {
    ASSERT_FALSE(failure);
    EXPECT_NE(failure.error().text.find(folder_entry.string() + ": "), std::string::npos)
        << failure.error().text;
  }
  EXPECT_EQ(autostart_enabled(folder_entry).value(), false);

  // An entry that cannot be read is not taken for absent.
  auto looped = dir.path() / "looped.desktop";
  fs::create_symlink(looped, looped);
  auto read = autostart_enabled(looped);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text.rfind("cannot read the autostart entry " + looped.string() + ": ", 0), 0u)
      << read.error().text;
}

}  // namespace
}  // namespace brrap::test
