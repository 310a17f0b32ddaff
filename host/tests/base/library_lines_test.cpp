// GLib's log as the program writes it: every message one line of ours,
// whatever its text holds, and what GLib's own writer would drop dropped.
#include "base/library_lines.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace brrap
