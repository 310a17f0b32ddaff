// Made as a base/ test is made, it calls into the application layer, which
// such a test does not link: the link fails for want of the symbol.
#include <gtest/gtest.h>

#include <string_view>

namespace brrap {
class Host;
void on_menu_event(Host& host, std::string_view item_id);
}  // namespace brrap

TEST(Probe, CallsTheApplicationLayer) {
  // Kept through a volatile, so the reference is made however it is built.
  void (*volatile handler)(brrap::Host&, std::string_view) = &brrap::on_menu_event;
  EXPECT_NE(handler, nullptr);
}
