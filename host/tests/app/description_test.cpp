/*
 * Checks the generated description: its page, version and icon straight from the factory, then its
 * building on a separate thread. A factory that throws there ends the whole process, so that case
 * runs as a death test.
 */
#include "app/description.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brrap {
namespace {

TEST(Description, TheWindowShowsAPageFileThatIsServed) {
  auto d = generate_description();
  // Joins the window's own page name to a slash, so a window naming a file that is not embedded
  // fails here.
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
  ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(icon.width) * icon.height * 4);
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  std::size_t white = 0, warm = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    unsigned r = icon.rgba[i], g = icon.rgba[i + 1], b = icon.rgba[i + 2], a = icon.rgba[i + 3];
    ASSERT_EQ(a, 255u) << "pixel " << i / 4 << " is not opaque";
    // Adds 0 or 1 for each of the 1024 pixels; the blue limits, above 240 and below 100, keep the
    // two counts apart.
    white += r > 240 && g > 240 && b > 240;
    warm += r > 200 && g > 80 && b < 100;  // yellow to orange
  }
  EXPECT_GT(white, 100u);
  EXPECT_GT(warm, 200u);
}

TEST(Description, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto d = build_description_on_thread([&stack] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return generate_description();
  });
  ASSERT_TRUE(d);
  EXPECT_EQ(d->identity.product_name, "Brrap");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(DescriptionDeathTest, AFailingFactoryEndsTheProcessWithStatus101) {
  // The statement runs in a child process, so the exit leaves the test program alive. The pattern
  // is anchored at both ends: the exception's own text, "broken", must not appear in the error
  // output.
  EXPECT_EXIT(build_description_on_thread([]() -> std::unique_ptr<Description> {
                throw std::runtime_error("broken");
              }),
              testing::ExitedWithCode(101),
              "^the generated application description failed during its creation\n$");
}

}  // namespace
}  // namespace brrap
