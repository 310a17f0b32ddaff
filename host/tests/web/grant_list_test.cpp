// How a request reaches what answers it: the grant list by exact name,
// window pattern and origin, and the fixed answers for what nothing takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/framework.hpp"

namespace brrap {
namespace {

TEST(GrantList, TheWindowPatternMatchesLabelsAsAShellPatternDoes) {
  GrantList grants("ma*", {{"dialog", {{"open"}}}});
  EXPECT_NE(grants.granted("plugin:dialog|open", "main", true), nullptr);
  EXPECT_NE(grants.granted("plugin:dialog|open", "ma", true), nullptr);
  EXPECT_EQ(grants.granted("plugin:dialog|open", "xmain", true), nullptr);
}

struct DispatchCase {
  std::string name;
  bool local;
  // The one answer, as "ok <json>" or "error <text>", or "taken by <who>".
  std::string outcome;
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name << (c.local ? "" : ", foreign"); }

class Dispatch : public testing::TestWithParam<DispatchCase> {};

// A list with one answered and one unanswered command, and a command handler
// that takes one name; each request gets exactly one answer.
TEST_P(Dispatch, AnswersEachRequestOnceFromTheOneList) {
  const auto& c = GetParam();
  std::vector<std::string> outcomes;
  // The requests come from no window, whose label "*" matches.
  GrantList facilities("*", {{"dialog",
                              {{"open",
                                [&](Request& r) {
                                  outcomes.push_back("taken by dialog open");
                                  r.respond(Json(nullptr));
                                }},
                               {"save"}}}});
  CommandHandler commands = [&](Request& r) {
    if (r.name != "ours") return false;
    outcomes.push_back("taken by commands");
    r.respond(Json(nullptr));
    return true;
  };
  int answers = 0;
  Request request{.name = c.name,
                  .payload = Json::object(),
                  .window = nullptr,
                  .local = c.local,
                  .respond = [&](Result<Json> answer) {
                    ++answers;
                    if (!answer) outcomes.push_back("error " + answer.error().text);
                  }};
  dispatch_request(std::move(request), facilities, commands);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome});
}

INSTANTIATE_TEST_SUITE_P(
    Names, Dispatch,
    testing::Values(
        DispatchCase{"plugin:dialog|open", true, "taken by dialog open"},
        DispatchCase{"plugin:dialog|save", true, "error Command plugin:dialog|save not found"},
        DispatchCase{"plugin:dialog|ask", true, "error Command plugin:dialog|ask not allowed by ACL"},
        DispatchCase{"plugin:nosuch|open", true, "error Command plugin:nosuch|open not allowed by ACL"},
        DispatchCase{"plugin:dialog", true, "error Command plugin:dialog not allowed by ACL"},
        DispatchCase{"plugin:dialog|open", false,
                     "error Command plugin:dialog|open not allowed by ACL"},
        DispatchCase{"ours", true, "taken by commands"},
        DispatchCase{"theirs", true, "error Command theirs not found"},
        DispatchCase{"ours", false, "error Command ours not allowed by ACL"}));

}  // namespace
}  // namespace brrap
