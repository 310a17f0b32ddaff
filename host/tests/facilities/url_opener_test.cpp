#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <gdk/gdkx.h>

#include "app/main_window.hpp"
#include "desktop.hpp"
#include "in_process_app.hpp"
#include "x11_client.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;

// A desktop whose default handler for the outward schemes is ours: it
// writes each address it is started with into a file.
class OutwardLinks : public testing::Test {
 protected:
  void SetUp() override {
    // Into the profile this process's desktop gives GLib, which reads its
    // folders' names once, when GTK starts.
    const auto& profile = process_desktop().profile().home();
    auto applications = profile / ".local/share/applications";
    fs::create_directories(applications);
    auto handler = home.path() / "handler";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(applications / "brrap-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
           "x-scheme-handler/mailto;x-scheme-handler/tel;\n";
    std::ofstream(profile / ".config/mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/http=brrap-test-opener.desktop\n"
        << "x-scheme-handler/https=brrap-test-opener.desktop\n"
        << "x-scheme-handler/mailto=brrap-test-opener.desktop\n"
        << "x-scheme-handler/tel=brrap-test-opener.desktop\n";
    // Read by GIO when it first looks for a handler, which is after this;
    // the user's own defaults come before the system's.
    app.emplace();
    ASSERT_TRUE(app->pump_until([&] { return !webkit_web_view_is_loading(view()); }));
    page = webkit_web_view_get_uri(view());
    apply_show_sequence(app->window());
    xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(gtk_window_of(app->window()))));
    X11Client x11(std::getenv("DISPLAY"));
    ASSERT_TRUE(app->pump_until([&] { return x11.is_viewable(xid); }));
  }
  WebKitWebView* view() { return web_view_of(app->window()); }
  std::string opened_addresses() { return read_file(opened); }

  // Clicks a link that fills the page, for real: the pointer and the keys
  // held come from the X server, as a person's would.
  void click(const std::string& href, const std::string& target, const std::string& keys) {
    auto ready = app->run_script(R"(
      const link = document.createElement("a");
      link.id = "link";
      link.href = )" + Json(href).dump() +
                                 R"(;
      link.target = )" + Json(target).dump() +
                                 R"(;
      link.style = "position: fixed; inset: 0; display: block";
      link.textContent = "link";
      document.body.append(link);
      return "ready";)");
    ASSERT_EQ(ready, R"("ready")");
    std::vector<std::string> command = {"xdotool",           "mousemove", "--window",
                                        std::to_string(xid), "100",       "100"};
    if (!keys.empty()) command.insert(command.end(), {"keydown", keys});
    command.insert(command.end(), {"click", "1"});
    if (!keys.empty()) command.insert(command.end(), {"keyup", keys});
    ChildProcess xdotool(command, {}, home.path());
    ASSERT_TRUE(app->pump_until([&] { return !xdotool.running(); }));
    app->pump_for(300ms);
    (void)app->run_script("document.getElementById('link').remove();");
  }

  TempDir home;
  fs::path opened = home.path() / "opened";
  std::optional<InProcessApp> app;
  std::string page;
  unsigned long xid = 0;
};

TEST_F(OutwardLinks, OpenWithTheDesktopsHandlerNeverInTheView) {
  struct Case {
    std::string href, target, keys;
    bool opens;
  };
  std::vector<Case> table = {
      {"https://example.org/new", "_blank", "", true},
      {"http://example.org/new", "_blank", "", true},
      {"mailto:someone@example.org", "_blank", "", true},
      {"tel:+123456", "_blank", "", true},
      {"https://example.org/control", "", "ctrl", true},
      {"https://example.org/shift", "", "shift", true},
      // Not outward, or not asked to open elsewhere: refused, and kept out of
      // the view all the same.
      {"https://example.org/same", "", "", false},
      {"https://example.org/alt", "", "alt", false},
      {"file:///etc/hostname", "", "ctrl", false},
      {"ftp://example.org/", "_blank", "ctrl", false},
      {"javascript:void(0)", "_blank", "", false},
  };
  std::string expected;
  for (const auto& row : table) {
    SCOPED_TRACE(row.href + " " + row.target + " " + row.keys);
    click(row.href, row.target, row.keys);
    if (row.opens) {
      expected += row.href + "\n";
      EXPECT_TRUE(app->pump_until([&] { return opened_addresses() == expected; }, 10s))
          << opened_addresses();
    } else {
      app->pump_for(300ms);
      EXPECT_EQ(opened_addresses(), expected);
    }
    EXPECT_EQ(webkit_web_view_get_uri(view()), page);
  }
}

TEST_F(OutwardLinks, ScriptsOpenNothing) {
  for (const std::string script :
       {"window.open('https://example.org/popup');", "location.assign('https://example.org/');",
        "window.open('mailto:someone@example.org', '_blank');"}) {
    SCOPED_TRACE(script);
    (void)app->run_script(script);
    app->pump_for(300ms);
    EXPECT_EQ(opened_addresses(), "");
    EXPECT_EQ(webkit_web_view_get_uri(view()), page);
  }
}

}  // namespace
}  // namespace brrap::test
