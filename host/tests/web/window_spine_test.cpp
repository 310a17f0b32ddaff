// The window `main` as the program creates it: hidden, fixed at 350 x 500,
// showing the page from the embedded files in a real WebKitGTK view.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "app/brrap_description.hpp"
#include "desktop.hpp"
#include "page_script.hpp"
#include "web/native_window.hpp"
#include "web/window.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

TEST(ProgramWindow, ExistsHiddenWithTheDefinedSizeAndTitle) {
  test::Desktop desktop;
  auto program = desktop.launch();
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window) << program->err();
  // The size limits follow a moment after the window itself.
  test::SizeHints hints;
  ASSERT_TRUE(test::wait_until(
      [&] { return (hints = desktop.x11().size_hints(*window)).max_size.has_value(); }, 20s))
      << program->err();
  EXPECT_FALSE(desktop.x11().is_viewable(*window));
  EXPECT_EQ(desktop.x11().size(*window), std::make_pair(350, 500));
  EXPECT_EQ(desktop.x11().wm_name(*window), "Brrap");
  // Not resizable: the window manager is told the same minimum and maximum.
  EXPECT_EQ(hints.min_size, std::make_pair(350, 500));
  EXPECT_EQ(hints.max_size, std::make_pair(350, 500));

  // Still hidden a while later: only the page or the tray shows it.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(desktop.x11().is_viewable(*window));
  EXPECT_TRUE(program->running()) << program->err();
}

TEST(EmbeddedPage, LoadsFromTheProgramsOwnSchemeAndRuns) {
  test::process_desktop();
  auto description = generate_description();
  Window window(description->window, description->default_window_icon, nullptr,
                ViewSetup{.page_files = &description->page_files,
                          .page_scheme = description->page_scheme,
                          .dev_url = description->dev_url,
                          .automation = false,
                          .product_name = description->identity.product_name,
                          .version = description->identity.version,
                          .engine = description->engine,
                          .on_request = nullptr,
                          .on_link = nullptr});
  // The title reaches the UI process after the load has finished; wait for
  // both rather than guess an order.
  ASSERT_TRUE(test::pump_until(
      [&] {
        return !webkit_web_view_is_loading(web_view_of(window)) &&
               webkit_web_view_get_title(web_view_of(window)) != nullptr;
      },
      30s));

  EXPECT_STREQ(webkit_web_view_get_uri(web_view_of(window)), "brrap://localhost/index.html");
  EXPECT_STREQ(webkit_web_view_get_title(web_view_of(window)), "Brrap! - Back to Work.");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk_window_of(window))));
  // The page script ran (served with a type the view runs as a module) and
  // found itself in a secure context.
  // A module script runs after the load's end, later still in a sanitizer's
  // build on a busy machine.
  EXPECT_TRUE(test::pump_until(
      [&] {
        return test::run_script(web_view_of(window),
                                "return document.getElementById('root').childElementCount > 0") == "true";
      },
      30s));
  EXPECT_EQ(test::run_script(web_view_of(window), "return window.isSecureContext"), "true");
}

}  // namespace
}  // namespace brrap
