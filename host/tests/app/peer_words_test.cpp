// What the libraries under the running program write of a peer's words: a
// compositor's protocol error through the Wayland client library, an
// accessibility bus's address through GLib's log (the accessibility
// bridge in the program, WebKit's page process and its sandbox's D-Bus
// proxy, whose lines the program's watch relays). Each message stays one
// line of the program's, whatever the words hold: no line of theirs can
// pass for one of ours, and no terminal code reaches standard error as it
// is.
#include <gtest/gtest.h>

#include <algorithm>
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

struct Peer {
  const char* what;
  // How the program meets the words.
  EnvChanges env;
  // The leading words of the lines that carry them.
  std::vector<std::string> sources;
  // What shows they have been written.
  std::string told;
};

TEST(PeerWords, StayInsideOneLineOfTheProgram) {
  HostileCompositor compositor("--error=" + hostile_argument);
  const Peer peers[] = {
      {"a compositor's protocol error",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", compositor.display()}},
       {"Wayland: "},
       // One message, escaped: "\n" written as a backslash and an n, the
       // terminal codes shown for what they are.
       "boom\\n" + forged + "\\n\\u{1b}[2J\\u{1b}[31mRED\\u{7}\\rdone"},
      // Its page process's and the sandbox's D-Bus proxy's lines, as GLib's
      // own writer has them there, each line apart.
      {"an accessibility bus address of a peer's words",
       {{"NO_AT_BRIDGE", std::nullopt}, {"AT_SPI_BUS_ADDRESS", hostile_words}},
       {"dbind-WARNING: ", "Engine: "},
       "Engine: " + forged},
  };
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.what);
    Desktop desktop;
    auto program = desktop.launch(peer.env);
    auto told = [&] { return program->err().find(peer.told) != std::string::npos; };
    EXPECT_TRUE(wait_until(told, 30s)) << program->err();
    ASSERT_TRUE(desktop.watcher().wait_for_item()) << program->err();
    auto err = program->err();
    for (const auto& line : lines_of(err)) {
      EXPECT_FALSE(line.starts_with(forged)) << line;
      for (char c : line)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            << "a control character " << int(c) << " in " << line;
      // Each line that carries some of the words says whose it is.
      if (line.find("boom") != std::string::npos || line.find("RED") != std::string::npos ||
          line.find(forged) != std::string::npos) {
        EXPECT_TRUE(std::any_of(peer.sources.begin(), peer.sources.end(),
                                [&](const std::string& source) { return line.starts_with(source); }))
            << line;
      }
    }
    EXPECT_TRUE(program->running()) << err;
  }
}

}  // namespace
}  // namespace brrap::test
