// The real program doing its job, driven through its page as a person would.
#include <gtest/gtest.h>

#include "program_session.hpp"

namespace brrap {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(EndToEnd, ThePageCannotReachWhatItIsNotGranted) {
  test::ProgramSession session;
  EXPECT_EQ(session.page().execute("return location.href;"), "brrap://localhost/index.html");
  EXPECT_EQ(session.invoke("plugin:window|show"),
            json({{"error", "Command plugin:window|show not allowed by ACL"}}));
  EXPECT_EQ(session.invoke("plugin:process|exit", {{"code", 3}}),
            json({{"error", "Command plugin:process|exit not allowed by ACL"}}));
  // Refused means refused: the program is still there and still answers.
  EXPECT_EQ(session.invoke("show_main_window"), json({{"ok", nullptr}}));
  EXPECT_TRUE(session.program().running()) << session.program().err();
}

}  // namespace
}  // namespace brrap
