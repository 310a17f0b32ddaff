// The words the page and the host share come from one file that both builds
// read (page/src/shared_words.json); the page's suite holds it to what the
// page sends, and this to what the host takes: a command that one side
// renames alone fails one of the two.
#include <gtest/gtest.h>

#include <string>

#include "app/commands.hpp"
#include "app/page_grants.hpp"
#include "app/shared_words.hpp"

namespace brrap {
namespace {

TEST(SharedWords, EveryCommandThePageMaySendIsOneTheHostTakes) {
  for (auto name : shared_words::commands::kAll) {
    SCOPED_TRACE(name);
    Request request{.name = std::string(name),
                    .payload = Json::object(),
                    .window = nullptr,
                    .local = true,
                    .respond = nullptr};
    EXPECT_TRUE(decode_command(request).has_value());
  }
  auto grants = page_grants();
  for (auto name : shared_words::facility_commands::kAll) {
    SCOPED_TRACE(name);
    const auto* command = grants.granted(name, "main", true);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->handler);
  }
}

}  // namespace
}  // namespace brrap
