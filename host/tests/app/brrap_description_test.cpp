/*
 * Checks the generated application description and the ways it can be built. The page, version and
 * icon cases call the factory directly, while the stack case measures from inside a factory given
 * to the thread builder. The last case hands failing factories to `run` and compares the ending
 * and the error output.
 */
#include "app/brrap_description.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/app.hpp"

namespace brrap {
namespace {

TEST(Description, TheWindowShowsAPageFileThatIsServed) {
  auto d = generate_description();
  auto served = d->page_files.serve("/" + d->window.content);
  ASSERT_TRUE(served) << served.error().text;
  EXPECT_EQ(served->content_type, "text/html");
  EXPECT_FALSE(served->bytes.empty());
}

TEST(Description, CarriesTheVersionThePackageIsBuiltWith) {
  EXPECT_EQ(generate_description()->identity.version, BRRAP_VERSION);
}

TEST(Description, TheIconIsAnOpaqueWarmFaceOnWhite) {
  auto d = generate_description();
  const auto& icon = d->default_window_icon;
  // Four bytes a pixel, so 32 * 32 * 4 = 4096 here; the loop reads up to `i + 3`, so a wrong size
  // must stop the test first.
  ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(icon.width) * icon.height * 4);
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  std::size_t white = 0, warm = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    unsigned r = icon.rgba[i], g = icon.rgba[i + 1], b = icon.rgba[i + 2], a = icon.rgba[i + 3];
    ASSERT_EQ(a, 255u) << "pixel " << i / 4 << " is not opaque";
    // Each test adds 0 or 1, and no pixel counts twice: white needs blue above 240, warm needs it
    // below 100.
    white += r > 240 && g > 240 && b > 240;
    warm += r > 200 && g > 80 && b < 100;  // yellow to orange
  }
  EXPECT_GT(white, 100u);
  EXPECT_GT(warm, 200u);
}

TEST(Description, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // `pthread_self` must be called inside the factory to measure the builder's thread and not the
  // test's own.
  auto built = build_description_on_thread([&stack] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return generate_description();
  });
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->identity.product_name, "Brrap");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

// Nothing else has started when it fails: the program ends with status 101
// and says why in one line.
TEST(Description, AFailingFactoryEndsTheProgramWithStatus101) {
  struct Case {
    DescriptionFactory factory;
    std::string line;
  };
  const Case cases[] = {
      {[]() -> std::unique_ptr<Description> { throw std::runtime_error("broken"); },
       "the generated application description failed during its creation: broken\n"},
      {[]() -> std::unique_ptr<Description> { return nullptr; },
       "the generated application description failed during its creation: the factory made none\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto ending = run(c.factory);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(ending.status, 101);
    // `end_as` in main raises a nonzero signal before it returns the status.
    EXPECT_EQ(ending.signal, 0);
  }
}

}  // namespace
}  // namespace brrap
