// The session-start entry as desktops read it: desktop-file-validate
// checks it, GIO's desktop-entry launcher (what GNOME's session uses where
// it starts entries itself) runs it, and systemd's autostart generator (what
// a systemd user session starts entries through) makes its unit of it.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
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

// What systemd's autostart generator makes of the entries in the user's
// folder under `config_home`: the program and arguments of the entry's
// unit's ExecStart, in systemd's quoting; none when it makes no unit (it
// makes none for a program it cannot find).
std::optional<std::vector<std::string>> systemd_start(const fs::path& config_home,
                                                      const fs::path& log_dir) {
  const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
  const auto units = log_dir / "units";
  fs::create_directories(units);
  ChildProcess run(
      {generator.string(), units.string(), units.string(), units.string()},
      {{"XDG_CONFIG_HOME", config_home.string()}, {"XDG_CONFIG_DIRS", (log_dir / "none").string()}},
      log_dir);
  if (run.wait_exit(20s) != 0) return std::nullopt;
  std::ifstream unit(units / "app-zop.brrap.app@autostart.service");
  for (std::string line; std::getline(unit, line);) {
    if (!line.starts_with("ExecStart=:")) continue;
    // Words apart at spaces, a word in double quotes with C's escapes.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, in_word = false;
    for (std::size_t i = std::string("ExecStart=:").size(); i < line.size(); ++i) {
      char c = line[i];
      if (quoted && c == '\\' && i + 1 < line.size()) {
        word += line[++i];
      } else if (c == '"') {
        quoted = !quoted;
        in_word = true;
      } else if (c == ' ' && !quoted) {
        if (in_word) words.push_back(word);
        word.clear();
        in_word = false;
      } else {
        word += c;
        in_word = true;
      }
    }
    if (in_word) words.push_back(word);
    return words;
  }
  return std::nullopt;
}

// Program paths with what the Exec rules reserve: quoting, the characters
// escaped inside quotes; each started by both launchers as it is, or
// refused where one of them would start something else, or nothing.
TEST(AutostartEntry, ADesktopStartsTheProgramWithTheLaunchArgumentsOrItIsRefused) {
  struct Case {
    std::string name;
    // Why it is refused; none: it starts.
    std::optional<std::string> refused = std::nullopt;
  };
  const Case cases[] = {
      {"brrap"},
      {"my programs/brrap"},
      {"it's \"brrap\" for $HOME `now`"},
      {"brrap;&|<>~*?#()="},
      {"été/ブラップ"},
      {"50%/brrap", "take \"%\" for a code of their own"},
      {"brrap %f", "take \"%\" for a code of their own"},
      {"back\\slash", "takes \"\\\" for an escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto record = dir.path() / "started";
    auto program = recording_program(dir.path() / "bin" / c.name, record);
    auto config = dir.path() / "config";
    auto entry = config / "autostart" / "zop.brrap.app.desktop";
    auto written = enable_autostart({entry, "Brrap", program, kLaunchArguments});
    const std::vector<std::string> expected = {program.string(), "--minimized"};
    if (c.refused) {
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().text.find(*c.refused), std::string::npos) << written.error().text;
      EXPECT_FALSE(fs::exists(entry));
      // And rightly: written as the entry rules ask, one of the two
      // launchers does not start the program as it is.
      fs::create_directories(entry.parent_path());
      std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Brrap\nExec="
                           << *autostart_exec_value(program, kLaunchArguments) << "\n";
      bool glib_starts = launch(entry) && wait_until([&] { return fs::exists(record); }, 5s) &&
                         split_at_nul(read_file(record)) == expected;
      EXPECT_FALSE(glib_starts && systemd_start(config, dir.path()) == expected);
      continue;
    }
    ASSERT_TRUE(written) << written.error().text;

    auto [status, said] = validate(entry, dir.path());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
    ASSERT_TRUE(launch(entry));
    ASSERT_TRUE(wait_until([&] { return fs::exists(record) && !read_file(record).empty(); }, 10s));
    EXPECT_EQ(split_at_nul(read_file(record)), expected);
    EXPECT_EQ(systemd_start(config, dir.path()), expected);
    EXPECT_EQ(autostart_enabled(entry, program).value(), true);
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

// Enabled is what a desktop would do at login: run the entry, and so start
// this program. Desktops' own startup settings turn an entry off in place.
TEST(AutostartEntry, IsEnabledOnlyForAnEntryADesktopWouldRunToStartThisProgram) {
  TempDir programs;
  const std::string program = recording_program(programs.path() / "brrap", programs.path() / "started");
  const std::string other = recording_program(programs.path() / "other", programs.path() / "started");
  const std::string head = "[Desktop Entry]\nType=Application\nName=Brrap\n";
  const std::string ours = head + "Exec=" + program + " --minimized\n";
  struct Case {
    const char* what;
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"ours", ours, true},
      {"hidden", ours + "Hidden=true\n", false},
      {"turned off", ours + "X-GNOME-Autostart-enabled=false\n", false},
      {"turned on", ours + "X-GNOME-Autostart-enabled=true\n", true},
      {"empty", "", false},
      {"not an entry at all", "not an entry at all\n", false},
      {"no [Desktop Entry] group", "[Something Else]\nType=Application\nExec=" + program + "\n", false},
      {"no Exec", head, false},
      {"a link",
       "[Desktop Entry]\nType=Link\nName=Brrap\nURL=https://example.org\nExec=" + program + "\n",
       false},
      {"another program", head + "Exec=" + other + " --minimized\n", false},
      {"a program that is not there", head + "Exec=" + program + "-gone --minimized\n", false},
      {"this program's name alone", head + "Exec=brrap --minimized\n", false},
      {"a TryExec that is not there", ours + "TryExec=/nonexistent/brrap\n", false},
      {"only for another desktop", ours + "OnlyShowIn=NoSuchDesktop;\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto entry = dir.path() / "zop.brrap.app.desktop";
    std::ofstream(entry) << c.text;
    auto answer = autostart_enabled(entry, program);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, c.enabled);
  }
}

// What may lie at the entry's place instead of a file: each answered at
// once, as no entry.
TEST(AutostartEntry, IsEnabledAnswersAtOnceForWhatIsNoRegularFileOrTooLarge) {
  const std::string program = "/usr/bin/brrap";
  TempDir dir;
  auto fifo = dir.path() / "fifo.desktop";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto sparse = dir.path() / "sparse.desktop";
  {
    std::ofstream(sparse) << "[Desktop Entry]\nType=Application\nName=Brrap\nExec=" << program << "\n";
    fs::resize_file(sparse, std::uintmax_t{1} << 30);
  }
  auto just_over = dir.path() / "just-over.desktop";
  {
    std::ofstream out(just_over);
    out << "[Desktop Entry]\nType=Application\nName=Brrap\nExec=" << program << "\n#";
    out << std::string(kLargestEntry, 'x') << "\n";
  }
  auto folder = dir.path() / "folder.desktop";
  fs::create_directories(folder / "inside");
  for (const auto& place : {fifo, sparse, just_over, folder}) {
    SCOPED_TRACE(place.filename().string());
    auto answer = std::async(std::launch::async, [&] { return autostart_enabled(place, program); });
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting";
      // Lets a read that waits for a writer go.
      close(open(place.c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto result = answer.get();
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_FALSE(*result);
  }
}

// The XDG rules: a configuration folder named by a relative path is ignored.
TEST(AutostartEntry, TheEntryLiesInTheUsersConfigurationFolder) {
  TempDir home;
  UserEnvironment user(home.path());
  const auto usual = home.path() / ".config" / "autostart" / "zop.brrap.app.desktop";
  struct Case {
    std::optional<std::string> config_home;
    fs::path file;
  };
  const Case cases[] = {
      {std::nullopt, usual},
      {"", usual},
      {"relative/config", usual},
      {"./config", usual},
      {(home.path() / "elsewhere").string(),
       home.path() / "elsewhere" / "autostart" / "zop.brrap.app.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_home.value_or("(unset)"));
    if (c.config_home)
      setenv("XDG_CONFIG_HOME", c.config_home->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart_entry_file("zop.brrap.app"), c.file);
  }
}

TEST(AutostartEntry, DisableRemovesTheEntryAndIsDoneWhenThereIsNone) {
  TempDir dir;
  auto entry = dir.path() / "autostart" / "zop.brrap.app.desktop";
  const auto program = recording_program(dir.path() / "bin" / "brrap", dir.path() / "started");
  EXPECT_EQ(autostart_enabled(entry, program).value(), false);
  EXPECT_TRUE(disable_autostart(entry));
  ASSERT_TRUE(enable_autostart({entry, "Brrap", program, kLaunchArguments}));
  EXPECT_EQ(autostart_enabled(entry, program).value(), true);
  // Enabled again, the entry is written anew in place.
  ASSERT_TRUE(enable_autostart({entry, "Brrap", program, kLaunchArguments}));
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
  ASSERT_TRUE(disable_autostart(entry));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart_enabled(entry, program).value(), false);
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
  EXPECT_EQ(autostart_enabled(folder_entry, "/usr/bin/brrap").value(), false);

  // An entry that cannot be read is not taken for absent.
  auto looped = dir.path() / "looped.desktop";
  fs::create_symlink(looped, looped);
  auto read = autostart_enabled(looped, "/usr/bin/brrap");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text.rfind("cannot read the autostart entry " + looped.string() + ": ", 0), 0u)
      << read.error().text;
}

}  // namespace
}  // namespace brrap::test
