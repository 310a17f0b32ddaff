/*
 * Checks the default grants twice over: first the list as a whole, its totals and names without
 * repeats, then the answer it gives for single requests. Each row of the decision table builds its
 * own list through default_grants() and asks allows() one question, so rows share no state and
 * their order doesn't matter. In the rows that pass, a listed command comes from a local page in
 * the window labelled main.
 */
#include "web/grants.hpp"

#include <gtest/gtest.h>

#include <set>

namespace brrap {
namespace {

TEST(Grants, HoldEightySevenCommandsInTwelveFacilities) {
  auto grants = default_grants();
  // Both totals and the name set below describe the same list, so adding or removing a facility
  // means changing all three.
  EXPECT_EQ(grants.facilities().size(), 12u);
  EXPECT_EQ(grants.command_count(), 87u);
  std::set<std::string> names;
  for (const auto& facility : grants.facilities()) {
    // insert() reports false for a name already in the set. Without this check a repeated facility
    // would vanish in the set and only the total could show it.
    EXPECT_TRUE(names.insert(facility.facility).second) << facility.facility << " listed twice";
    std::set<std::string> commands(facility.commands.begin(), facility.commands.end());
    EXPECT_EQ(commands.size(), facility.commands.size()) << facility.facility << " repeats a command";
  }
  EXPECT_EQ(names, (std::set<std::string>{"app", "autostart", "dialog", "event", "menu", "opener", "path",
                                          "resources", "shell", "tray", "webview", "window"}));
}

struct GrantCase {
  const char* command;
  const char* window;
  bool local;
  bool allowed;
};

class GrantDecision : public testing::TestWithParam<GrantCase> {};

TEST_P(GrantDecision, FollowsTheAllowList) {
  const auto& c = GetParam();
  EXPECT_EQ(default_grants().allows(c.command, c.window, c.local), c.allowed);
}

// The dialog rows vary one part of an allowed request at a time: upper case, a trailing "|x", no
// command, no "plugin:" prefix, a foreign origin, another window. The label main2 is refused, so
// main must match whole and not as a prefix.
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
                    GrantCase{"plugin:dialog|open", "main2", true, false}));

}  // namespace
}  // namespace brrap
