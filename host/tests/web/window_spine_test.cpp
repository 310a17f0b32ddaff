// The window `main` as the program creates it: hidden, fixed at 350 x 500,
// showing the page from the embedded files in a real WebKitGTK view.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "app/description.hpp"
#include "servers.hpp"
#include "web/window.hpp"
#include "x11_client.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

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
  test::X11Client x11(x.display());
  auto window = x11.wait_for_window("Brrap");
  ASSERT_TRUE(window) << program.err();
  // The size limits follow a moment after the window itself.
  test::SizeHints hints;
  ASSERT_TRUE(test::wait_until([&] { return (hints = x11.size_hints(*window)).max_size.has_value(); }, 20s))
      << program.err();
  EXPECT_FALSE(x11.is_viewable(*window));
  EXPECT_EQ(x11.size(*window), std::make_pair(350, 500));
  EXPECT_EQ(x11.wm_name(*window), "Brrap");
  // Not resizable: the window manager is told the same minimum and maximum.
  EXPECT_EQ(hints.min_size, std::make_pair(350, 500));
  EXPECT_EQ(hints.max_size, std::make_pair(350, 500));

  // Still hidden a while later: only the page or the tray shows it.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(x11.is_viewable(*window));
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
  auto description = generate_description();
  Window window(description->window, description->default_window_icon, nullptr,
                ViewSetup{.page_files = &description->page_files,
                          .dev_url = description->dev_url,
                          .product_name = description->identity.product_name,
                          .version = description->identity.version,
                          .on_request = nullptr,
                          .on_link = nullptr});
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
