// The window `main` as the program creates it: hidden, fixed at 350 x 500,
// showing the page from the embedded files in a real WebKitGTK view.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "description.hpp"
#include "framework.hpp"
#include "servers.hpp"
#include "window.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// GTK's hidden client-leader window carries the program's name as well; the
// window `main` is the one whose class is the title.
std::string find_main_window(const std::string& display) {
  std::istringstream tree(run_command("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null"));
  for (std::string line; std::getline(tree, line);) {
    if (line.find(R"("Brrap": ("Brrap" "Brrap"))") == std::string::npos) continue;
    std::istringstream words(line);
    std::string id;
    words >> id;
    return id;
  }
  return "";
}

TEST(ProgramWindow, ExistsHiddenWithTheDefinedSizeAndTitle) {
  test::Xvfb x;
  test::SessionBus bus;
  test::TempDir runtime;
  test::ChildProcess program({test::program_path()},
                             {{"DISPLAY", x.display()},
                              {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                              {"XDG_RUNTIME_DIR", runtime.path().string()},
                              {"XDG_SESSION_TYPE", "x11"}},
                             runtime.path());
  // GTK briefly creates and drops other windows of the same class while it
  // starts; the window `main` is the one that stays, at its defined size.
  // Its size limits follow a moment after the window itself.
  std::string id, info, props;
  auto xwininfo = [&] { return run_command("DISPLAY=" + x.display() + " xwininfo -id " + id + " 2>&1"); };
  auto xprop = [&] {
    return run_command("DISPLAY=" + x.display() + " xprop -id " + id + " WM_NAME WM_NORMAL_HINTS");
  };
  ASSERT_TRUE(test::wait_until(
      [&] {
        id = find_main_window(x.display());
        info = id.empty() ? "" : xwininfo();
        props = id.empty() ? "" : xprop();
        return info.find("Width: 350") != std::string::npos &&
               props.find("program specified maximum size") != std::string::npos;
      },
      20s))
      << info << props << program.err();
  EXPECT_NE(info.find("Map State: IsUnMapped"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 350"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 500"), std::string::npos) << info;

  EXPECT_NE(props.find("WM_NAME(STRING) = \"Brrap\""), std::string::npos) << props;
  // Not resizable: the window manager is told the same minimum and maximum.
  EXPECT_NE(props.find("program specified minimum size: 350 by 500"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 350 by 500"), std::string::npos) << props;

  // Still hidden a while later: only the page or the tray shows it.
  std::this_thread::sleep_for(1s);
  info = xwininfo();
  EXPECT_NE(info.find("Map State: IsUnMapped"), std::string::npos) << info;
  EXPECT_TRUE(program.running()) << program.err();
}

class EmbeddedPage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new test::Xvfb;
    bus_ = new test::SessionBus;
    setenv("DISPLAY", x_->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete x_;
  }

  // Runs a script in the page and answers its value as JSON text.
  std::string evaluate(WebKitWebView* view, const char* script) {
    struct Call {
      GMainLoop* loop;
      std::string result;
    } call{g_main_loop_new(nullptr, FALSE), ""};
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GError* error = nullptr;
          auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (error) {
            c->result = std::string("error: ") + error->message;
            g_error_free(error);
          }
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            c->result = json ? json : "";
            g_free(json);
            g_object_unref(value);
          }
          g_main_loop_quit(c->loop);
        },
        &call);
    g_main_loop_run(call.loop);
    g_main_loop_unref(call.loop);
    return call.result;
  }

  static test::Xvfb* x_;
  static test::SessionBus* bus_;
};

test::Xvfb* EmbeddedPage::x_ = nullptr;
test::SessionBus* EmbeddedPage::bus_ = nullptr;

TEST_F(EmbeddedPage, LoadsFromTheProgramsOwnSchemeAndRuns) {
  App app(generate_description());
  const auto& definition = app.description().window;
  Window window(app, definition, app.default_window_icon());
  // The title reaches the UI process after the load has finished; wait for
  // both rather than guess an order.
  ASSERT_TRUE(test::wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return !webkit_web_view_is_loading(window.web_view()) &&
               webkit_web_view_get_title(window.web_view()) != nullptr;
      },
      30s, 5ms));

  EXPECT_STREQ(webkit_web_view_get_uri(window.web_view()), "brrap://localhost/index.html");
  EXPECT_STREQ(webkit_web_view_get_title(window.web_view()), "Brrap! - Back to Work.");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));
  // The page script ran (served with a type the view runs as a module) and
  // found itself in a secure context.
  EXPECT_EQ(evaluate(window.web_view(), "document.getElementById('root').childElementCount > 0"), "true");
  EXPECT_EQ(evaluate(window.web_view(), "window.isSecureContext"), "true");
}

}  // namespace
}  // namespace brrap
