// GLib's log as the program writes it: every message one line of ours,
// whatever its text holds, and what GLib's own writer would drop dropped.
#include "base/library_lines.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"

namespace brrap {
namespace {

// Debian 13's tray library, at every start.
constexpr const char* kDeprecated =
    "libayatana-appindicator is deprecated. Please use libayatana-appindicator-glib in newly "
    "written code.";

std::string logged(GLogLevelFlags level, const char* domain, const char* message) {
  testing::internal::CaptureStderr();
  g_log_structured_standard(domain, level, __FILE__, G_STRINGIFY(__LINE__), G_STRFUNC, "%s", message);
  return testing::internal::GetCapturedStderr();
}

TEST(LibraryLines, EachGlibMessageIsOneLineOfOurs) {
  g_log_set_writer_func(write_glib_message, nullptr, nullptr);
  g_unsetenv("G_MESSAGES_DEBUG");
  struct Case {
    GLogLevelFlags level;
    const char* domain;
    const char* message;
    std::string line;
  };
  const Case cases[] = {
      {G_LOG_LEVEL_WARNING, "Gtk", "Theme parsing error", "Gtk-WARNING: Theme parsing error\n"},
      {G_LOG_LEVEL_CRITICAL, "GLib-GIO", "a peer said:\nBrrap ends: the session bus closed\n\x1b[2J",
       "GLib-GIO-CRITICAL: \"a peer said:\\nBrrap ends: the session bus closed\\n\\u{1b}[2J\"\n"},
      {G_LOG_LEVEL_MESSAGE, nullptr, "no domain", "Message: no domain\n"},
      // The line end a message was given with is not a second line.
      {G_LOG_LEVEL_WARNING, "dbind", "ends in a line end\n", "dbind-WARNING: ends in a line end\n"},
      {G_LOG_LEVEL_DEBUG, "Gtk", "dropped unless asked for", ""},
      // A notice for the library's own developers is theirs, not the user's;
      // the library's other lines, and the same words from another, show.
      {G_LOG_LEVEL_WARNING, "libayatana-appindicator", kDeprecated, ""},
      {G_LOG_LEVEL_WARNING, "libayatana-appindicator",
       "Unable to connect to the Notification Watcher: no watcher",
       "libayatana-appindicator-WARNING: Unable to connect to the Notification Watcher: no watcher\n"},
      {G_LOG_LEVEL_WARNING, "Gtk", kDeprecated, std::string("Gtk-WARNING: ") + kDeprecated + "\n"},
      {G_LOG_LEVEL_WARNING, "libayatana-appindicator", "libayatana-appindicator is deprecated.",
       "libayatana-appindicator-WARNING: libayatana-appindicator is deprecated.\n"},
      {G_LOG_LEVEL_INFO, "Gtk", "dropped unless asked for", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logged(c.level, c.domain, c.message), c.line) << c.message;

  // GLib 2.80 and later read the variable once, at the first message.
  g_setenv("G_MESSAGES_DEBUG", "Gtk libayatana-appindicator", TRUE);
#if GLIB_CHECK_VERSION(2, 80, 0)
  const char* const asked_for[] = {"Gtk", "libayatana-appindicator", nullptr};
  g_log_writer_default_set_debug_domains(asked_for);
#endif
  EXPECT_EQ(logged(G_LOG_LEVEL_DEBUG, "Gtk", "asked for"), "Gtk-DEBUG: asked for\n");
  EXPECT_EQ(logged(G_LOG_LEVEL_DEBUG, "Gdk", "not asked for"), "");
  EXPECT_EQ(logged(G_LOG_LEVEL_WARNING, "libayatana-appindicator", kDeprecated),
            std::string("libayatana-appindicator-DEBUG: ") + kDeprecated + "\n");
}

// What the writes of one line were, as standard error met them: a packet
// socket keeps each write apart, where a pipe or a terminal would join
// them and hide a line written in two, which another process's line
// (the watch's relay shares the terminal) could come between.
std::vector<std::string> writes_of(const std::function<void()>& write) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {"no socket pair"};
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(ends[0], STDERR_FILENO);
  write();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(ends[0]);
  std::vector<std::string> writes;
  std::string packet(1 << 17, '\0');
  for (ssize_t got; (got = recv(ends[1], packet.data(), packet.size(), MSG_DONTWAIT)) > 0;)
    writes.emplace_back(packet.data(), static_cast<std::size_t>(got));
  close(ends[1]);
  return writes;
}

TEST(LibraryLines, EachLineReachesStandardErrorInOneWrite) {
  g_log_set_writer_func(write_glib_message, nullptr, nullptr);
  // As long as the relay's longest: a whole piece of a line without end,
  // each byte in its quoted form.
  const std::string long_line(16 * 4096, 'x');
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string line;
  };
  const Case cases[] = {
      {"own line", [] { write_line(stderr, "Brrap ends: the session bus closed"); },
       "Brrap ends: the session bus closed\n"},
      {"long line", [&] { write_line(stderr, long_line); }, long_line + "\n"},
      {"library's message",
       [] { g_log_structured_standard("Gtk", G_LOG_LEVEL_WARNING, __FILE__, "1", G_STRFUNC, "%s", "gone"); },
       "Gtk-WARNING: gone\n"},
      {"caught at a boundary",
       [] {
         try {
           throw std::runtime_error("no memory");
         } catch (...) {
           report_caught("the tick");
         }
       },
       "the tick failed: no memory\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(writes_of(c.write), std::vector<std::string>{c.line}) << c.name;
}

}  // namespace
}  // namespace brrap
