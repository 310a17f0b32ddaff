// The program's list of what the page may call on each host facility.
#include "app/page_grants.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace brrap {
namespace {

// Every listed command is granted to a local page in the window `main` and
// to nothing else: no other window, no foreign page. 87 commands of 12
// facilities, of which five are answered.
TEST(Grants, EveryListedCommandIsForALocalPageInMainOnly) {
  // Kept in a local for the whole test, because the loop compares addresses of entries inside this
  // one list.
  auto grants = page_grants();
  std::size_t commands = 0;
  std::vector<std::string> answered;
  for (const auto& facility : grants.facilities()) {
    // A facility with no commands would skip the inner loop and pass unchecked, so it stops the
    // test here.
    ASSERT_FALSE(facility.commands.empty()) << facility.name;
    for (const auto& command : facility.commands) {
      std::string name = "plugin:" + facility.name + "|" + command.name;
      SCOPED_TRACE(name);
      ++commands;
      // A command can be granted without having a handler; those count in the total but not among
      // the answered.
      if (command.handler) answered.push_back(name);
      // Comparing addresses, not just non-null, proves the lookup lands on this very entry. A
      // second entry of the same name in a facility would fail here, since one lookup cannot
      // return both.
      EXPECT_EQ(grants.granted(name, "main", true), &command);
      EXPECT_EQ(grants.granted(name, "main", false), nullptr);
      EXPECT_EQ(grants.granted(name, "other", true), nullptr);
    }
  }
  EXPECT_EQ(grants.facilities().size(), 12u);
  EXPECT_EQ(commands, 87u);
  // The comparison is ordered, so this follows the order of the list itself. Giving a command a
  // handler, or moving one that has it, means updating this.
  EXPECT_EQ(answered, (std::vector<std::string>{"plugin:autostart|disable", "plugin:autostart|enable",
                                                "plugin:autostart|is_enabled", "plugin:dialog|open",
                                                "plugin:opener|open_url"}));
}

struct GrantCase {
  const char* command;
  const char* window;
  bool local;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GrantCase. A failing row then reads like "plugin:dialog|open from main, foreign".
void PrintTo(const GrantCase& c, std::ostream* os) {
  *os << c.command << " from " << c.window << (c.local ? "" : ", foreign");
}

class GrantDecision : public testing::TestWithParam<GrantCase> {};

TEST_P(GrantDecision, FollowsTheAllowList) {
  const auto& c = GetParam();
  // Only whether an entry comes back is checked, so a granted command without a handler still
  // counts as allowed.
  EXPECT_EQ(page_grants().granted(c.command, c.window, c.local) != nullptr, c.allowed);
}

// "plugin:dialog|open" from "main", local: plugin_dialog_open_from_main.
std::string case_name(const testing::TestParamInfo<GrantCase>& info) {
  std::string name = std::string(info.param.command) + "_from_" + info.param.window;
  // Without the suffix, the local and foreign rows for "plugin:dialog|open" from "main" would
  // share a name, and GoogleTest requires unique ones.
  if (!info.param.local) name += "_foreign";
  for (auto& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The refused rows include near misses of "plugin:dialog|open": other case, an extra part, no
// command, no prefix. "main2" would slip through if windows were matched by prefix.
INSTANTIATE_TEST_SUITE_P(
    Commands, GrantDecision,
    testing::Values(GrantCase{"plugin:dialog|open", "main", true, true},
                    GrantCase{"plugin:window|is_visible", "main", true, true},
                    GrantCase{"plugin:opener|open_url", "main", true, true},
                    GrantCase{"plugin:menu|set_as_windows_menu_for_nsapp", "main", true, true},
                    GrantCase{"plugin:path|resolve", "main", true, true},
                    // Changing the window belongs to show_main_window alone.
                    GrantCase{"plugin:window|show", "main", true, false},
                    GrantCase{"plugin:window|close", "main", true, false},
                    GrantCase{"plugin:webview|set_webview_size", "main", true, false},
                    GrantCase{"plugin:store|get", "main", true, false},
                    GrantCase{"plugin:notification|notify", "main", true, false},
                    GrantCase{"plugin:process|exit", "main", true, false},
                    GrantCase{"plugin:path|join", "main", true, false},
                    GrantCase{"plugin:shell|execute", "main", true, false},
                    GrantCase{"plugin:nosuch|open", "main", true, false},
                    GrantCase{"plugin:dialog|OPEN", "main", true, false},
                    GrantCase{"plugin:dialog|open|x", "main", true, false},
                    GrantCase{"plugin:dialog", "main", true, false},
                    GrantCase{"dialog|open", "main", true, false},
                    GrantCase{"plugin:dialog|open", "main", false, false},
                    GrantCase{"plugin:dialog|open", "other", true, false},
                    GrantCase{"plugin:dialog|open", "main2", true, false}),
    case_name);

}  // namespace
}  // namespace brrap
