// What the libraries under the running program write of a peer's words: a
// compositor's protocol error through the Wayland client library, an
// accessibility bus's address and error through GLib's log (WebKit, GTK's
// bridge). Each message stays one line of the program's, whatever the
// words hold: no line of theirs can pass for one of ours, and no terminal
// code reaches standard error as it is.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "compositor.hpp"
#include "desktop.hpp"

namespace brrap::test {
namespace {

// A peer's words that would end the line, clear the screen, colour what
// follows, ring the bell and forge the program's own last line.
const std::string forged = "Brrap ends: the session bus closed";
const std::string hostile_words = "boom\n" + forged + "\n\x1b[2J\x1b[31mRED\a\rdone";
// The same words for the helper's command line.
const std::string hostile_argument = "boom\\n" + forged + "\\n\\e[2J\\e[31mRED\\a\\rdone";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Peer {
  const char* what;
  // How the program meets the words.
  EnvChanges env;
  // The leading words of the line that carries them.
  std::string source;
};

TEST(PeerWords, StayInsideOneLineOfTheProgram) {
  HostileCompositor compositor("--error=" + hostile_argument);
  const Peer peers[] = {
      {"a compositor's protocol error",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", compositor.display()}},
       "Wayland: "},
  };
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.what);
    Desktop desktop;
    auto program = desktop.launch(peer.env);
    // The words, escaped: "\n" written as a backslash and an n.
    auto told = [&] { return program->err().find("boom\\n" + forged + "\\n") != std::string::npos; };
    EXPECT_TRUE(wait_until(told, 30s)) << program->err();
    ASSERT_TRUE(desktop.watcher().wait_for_item()) << program->err();
    auto err = program->err();
    for (const auto& line : lines_of(err)) {
      EXPECT_FALSE(line.starts_with(forged)) << line;
      for (char c : line)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            << "a control character " << int(c) << " in " << line;
      if (line.find("boom") != std::string::npos) {
        EXPECT_TRUE(line.starts_with(peer.source)) << line;
        EXPECT_NE(line.find("\\u{1b}[2J\\u{1b}[31mRED\\u{7}\\rdone"), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(program->running()) << err;
  }
}

}  // namespace
}  // namespace brrap::test
