// The page in the real program's fixed window at the text scales a desktop
// offers: larger text zooms the whole page while the window keeps its size.
// Every box must stay in sight (the page's own layout check, run in the real
// WebKitGTK view); screenshots of the window are kept among the test
// artifacts to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "program_session.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;

class TextScale : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    test::ProgramOptions options;
    options.env["GDK_DPI_SCALE"] = GetParam();
    session = std::make_unique<test::ProgramSession>(std::move(options));
    ASSERT_TRUE(
        test::wait_until([&] { return text().find("Watching you...") != std::string::npos; }, 30s))
        << session->program().err();
  }

  std::string text() {
    try {
      return session->page().page_text();
    } catch (...) {
      return "";
    }
  }

  // What of the page is cut or out of sight, as the page's tests check it.
  std::vector<std::string> layout_faults() {
    static const std::string check =
        test::read_file(test::source_dir() + "/page/src/test/layoutFaults.js");
    // Boxes as they end up, not in the middle of a view's entrance.
    return session->page()
        .execute(
            "for (const a of document.getAnimations())"
            "  if (a.effect.getTiming().iterations !== Infinity) a.finish();"
            "return (" +
            check + ")();")
        .get<std::vector<std::string>>();
  }

  // By the page's own click: WebDriver's pointer misses under the zoom of a
  // text scale, and how the views look, not how they are reached, is tested.
  void click(const std::string& css) {
    session->page().execute("document.querySelector(arguments[0]).click();", {css});
  }

  // From the X server: the window as a person sees it. (WebDriver's own
  // screenshot of a zoomed view with the settings panel never comes.)
  void save_screenshot(const std::string& view) {
    auto window = session->x11().wait_for_window("Brrap");
    ASSERT_TRUE(window);
    // Two frames drawn, so the window shows the page as it now stands.
    session->page().execute_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(null)));");
    auto png = session->x11().screenshot(*window);
    ASSERT_FALSE(png.empty());
    std::filesystem::create_directories(BRRAP_TEST_ARTIFACTS_DIR);
    auto name = view + "-at-" + std::string(GetParam()) + ".png";
    std::ofstream(std::filesystem::path(BRRAP_TEST_ARTIFACTS_DIR) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  std::unique_ptr<test::ProgramSession> session;
};

TEST_P(TextScale, EveryViewFitsTheWindow) {
  // The page really is zoomed: the window's 350 CSS pixels shrink with the scale.
  double width = session->page().execute("return innerWidth;");
  EXPECT_NEAR(width, 350 / std::stod(GetParam()), 1);

  EXPECT_EQ(layout_faults(), std::vector<std::string>{}) << "on the status card";
  save_screenshot("card");

  click("button[aria-label='Pause Session']");
  ASSERT_TRUE(
      test::wait_until([&] { return text().find("Monitoring Disabled") != std::string::npos; }, 5s));
  EXPECT_EQ(layout_faults(), std::vector<std::string>{}) << "on the paused card";

  click("button[aria-label='Settings']");
  ASSERT_TRUE(test::wait_until([&] { return session->page().find(".settings-save").has_value(); }, 5s));
  // Where it comes to rest: while it rises, its foot is still below the frame.
  ASSERT_TRUE(test::wait_until([&] { return session->page().at_rest(); }, 5s));
  EXPECT_EQ(layout_faults(), std::vector<std::string>{}) << "on the settings panel";
  save_screenshot("settings");
}

INSTANTIATE_TEST_SUITE_P(AtTheDesktopsScales, TextScale, testing::Values("1.0", "1.25", "1.5"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return "Scale" + name;
                         });

}  // namespace
}  // namespace brrap
