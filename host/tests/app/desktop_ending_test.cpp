// The desktop going away under the running program: the display's
// connection lost, the session bus closed. Each ends the program with one
// line and a failure status, through its one way out, which removes the
// tray's folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop.hpp"

namespace brrap::test {
namespace {

std::size_t tray_folders(const Desktop& desktop) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(desktop.runtime_dir()))
    if (entry.path().filename().string().starts_with("brrap-tray-")) ++n;
  return n;
}

struct Loss {
  const char* what;
  pid_t (*server)(const Desktop&);
  const char* line;
};

TEST(DesktopEnding, EachLossEndsTheProgramWithALineAndNoFolderLeft) {
  const Loss losses[] = {
      {"X server killed", [](const Desktop& d) { return d.xvfb().pid(); },
       "Brrap ends: the connection to the display was lost\n"},
      {"bus daemon killed", [](const Desktop& d) { return d.bus().pid(); },
       "Brrap ends: the session bus closed\n"},
  };
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.what);
    Desktop desktop;
    auto program = desktop.launch();
    ASSERT_TRUE(desktop.watcher().wait_for_item()) << program->err();
    ASSERT_EQ(tray_folders(desktop), 1u);
    ASSERT_EQ(kill(loss.server(desktop), SIGKILL), 0);
    EXPECT_EQ(program->wait_exit(60s), 1) << program->err();
    EXPECT_NE(program->err().find(loss.line), std::string::npos) << program->err();
    EXPECT_EQ(tray_folders(desktop), 0u);
  }
}

// What a start finds of processes killed outright: their folders go, those
// of owners that live stay.
TEST(DesktopEnding, AStartRemovesTheFoldersOfOwnersThatAreGone) {
  Desktop desktop;
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const auto dir = desktop.runtime_dir();
  const auto orphan = dir / ("brrap-tray-" + std::to_string(gone) + "-AbC123");
  const auto living = dir / ("brrap-tray-" + std::to_string(getpid()) + "-XyZ789");
  const auto unowned = dir / "brrap-tray-Qw3rTy";
  for (const auto& folder : {orphan, living, unowned}) {
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "icon.png") << "x";
  }
  auto program = desktop.launch();
  ASSERT_TRUE(desktop.watcher().wait_for_item()) << program->err();
  EXPECT_FALSE(std::filesystem::exists(orphan));
  EXPECT_TRUE(std::filesystem::exists(living));
  EXPECT_TRUE(std::filesystem::exists(unowned));
  EXPECT_EQ(tray_folders(desktop), 3u) << "the two kept and the program's own";
}

}  // namespace
}  // namespace brrap::test
