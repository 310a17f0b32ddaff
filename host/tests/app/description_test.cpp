#include "app/description.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brrap {
namespace {

TEST(Description, CarriesTheIdentityWindowAndIcon) {
  auto d = generate_description();
  EXPECT_EQ(d->identity.product_name, "Brrap");
  EXPECT_EQ(d->identity.version, "0.1.0");
  EXPECT_EQ(d->identity.identifier, "zop.brrap.app");
  EXPECT_EQ(d->identity.description, "Back to work focus app");

  EXPECT_EQ(d->window.label, "main");
  EXPECT_EQ(d->window.title, "Brrap");
  EXPECT_EQ(d->window.content, "index.html");
  EXPECT_EQ(d->window.width, 350);
  EXPECT_EQ(d->window.height, 500);
  EXPECT_FALSE(d->window.resizable);
  EXPECT_FALSE(d->window.visible);

  const auto& icon = d->default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::size_t white = 0, warm = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    unsigned r = icon.rgba[i], g = icon.rgba[i + 1], b = icon.rgba[i + 2], a = icon.rgba[i + 3];
    ASSERT_EQ(a, 255u) << "pixel " << i / 4 << " is not opaque";
    white += r > 240 && g > 240 && b > 240;
    warm += r > 200 && g > 80 && b < 100;  // yellow to orange
  }
  // A face in warm colours on a white ground.
  EXPECT_GT(white, 100u);
  EXPECT_GT(warm, 200u);

  EXPECT_EQ(d->bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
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
  EXPECT_EXIT(build_description_on_thread([]() -> std::unique_ptr<Description> {
                throw std::runtime_error("broken");
              }),
              testing::ExitedWithCode(101),
              "^the generated application description failed during its creation\n$");
}

}  // namespace
}  // namespace brrap
