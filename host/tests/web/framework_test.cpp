// The framework's run as the program makes it, twice in one process: each
// run is built from its own description and handlers, and ends with its own
// status.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "app/brrap_description.hpp"
#include "desktop.hpp"
#include "glue/glib.hpp"
#include "web/framework.hpp"
#include "web/native_window.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string title;
  glib::Timer exit;
};

// A run whose window is titled `title`; its setup notes the title the
// window was made with and asks for `status` once the loop runs.
Result<Ending> run_titled(const std::string& title, int status, Seen& seen) {
  auto description = generate_description();
  description->window.title = title;
  Handlers handlers{.grants = GrantList("main", {}),
                    .commands = nullptr,
                    .setup = [&seen, status](Host& host) -> Result<void> {
                      seen.title = gtk_window_get_title(gtk_window_of(*host.window("main")));
                      seen.exit.start(0ms, "ending the run", [&host, status] { host.exit(status); });
                      return {};
                    },
                    .window_events = nullptr,
                    .links = nullptr};
  return run_application(std::move(description), std::move(handlers));
}

TEST(Framework, EachRunIsBuiltFromItsOwnDescriptionAndEndsWithItsOwnStatus) {
  test::process_desktop();
  Seen first, second;
  auto ended_first = run_titled("First run", 3, first);
  ASSERT_TRUE(ended_first) << ended_first.error().text;
  EXPECT_EQ(first.title, "First run");
  EXPECT_EQ(ended_first->status, 3);

  auto ended_second = run_titled("Second run", 4, second);
  ASSERT_TRUE(ended_second) << ended_second.error().text;
  EXPECT_EQ(second.title, "Second run");
  EXPECT_EQ(ended_second->status, 4);
  EXPECT_EQ(ended_second->signal, 0);
}

}  // namespace
}  // namespace brrap
