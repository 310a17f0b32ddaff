// The engine's settings as the running program holds them: in its own
// environment and its web process's from their start (the engine's
// allocator reads its variable as the libraries load), and in none of the
// programs it launches, where the user's own values stand as the user set
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <map>

#include "program_session.hpp"
#include "app/engine_policy.hpp"

namespace brrap::test {
namespace {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::string>;

// NAME=VALUE entries separated by `separator`.
Environment parse(const std::string& text, char separator) {
  Environment env;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    auto entry = text.substr(start, end - start);
    if (auto equals = entry.find('='); equals != std::string::npos)
      env[entry.substr(0, equals)] = entry.substr(equals + 1);
    start = end + 1;
  }
  return env;
}

// What a process was started with (its image's environment).
Environment environment_of(pid_t pid) {
  return parse(read_file("/proc/" + std::to_string(pid) + "/environ"), '\0');
}

std::optional<std::string> value(const Environment& env, const std::string& name) {
  auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

struct Case {
  std::string name;
  // What the user's session already holds.
  EnvChanges own;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class EngineEnvironment : public testing::TestWithParam<Case> {};

TEST_P(EngineEnvironment, IsTheEnginesFromTheStartAndNotTheLaunchedPrograms) {
  const auto& own = GetParam().own;
  // The desktop's handler for web links: a program that writes the
  // environment it was started with.
  TempDir home;
  auto applications = home.path() / "data" / "applications";
  fs::create_directories(applications);
  fs::create_directories(home.path() / "config");
  auto printed = home.path() / "printed";
  auto handler = home.path() / "handler";
  std::ofstream(handler) << "#!/bin/sh\nenv > '" << printed.string() << ".part' && mv '"
                         << printed.string() << ".part' '" << printed.string() << "'\n";
  fs::permissions(handler, fs::perms::owner_all);
  std::ofstream(applications / "brrap-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(home.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=brrap-test-browser.desktop\n";

  EnvChanges env = own;
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  env["BRRAP_TEST_SESSION_MARK"] = "kept";
  const auto engine = program_engine_settings().environment;
  for (const auto& variable : engine)
    if (!own.contains(variable.name)) env[variable.name] = std::nullopt;
  ProgramSession session({.env = env});

  // The value each engine variable should have: the user's, or ours.
  std::map<std::string, std::string> expected;
  for (const auto& variable : engine) {
    auto user = own.find(variable.name);
    expected[variable.name] = user != own.end() ? *user->second : variable.value;
  }
  pid_t web = 0;
  ASSERT_TRUE(wait_until([&] { return (web = web_process_of(session.program().pid())) != 0; }, 30s))
      << session.program().err();
  auto page = environment_of(web);
  auto host = environment_of(session.program().pid());
  const std::string marker = program_engine_settings().environment_marker;
  for (const auto& [name, wanted] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(value(page, name), wanted);
    EXPECT_EQ(value(host, name), wanted) << "not in the program's environment from its start";
  }
  EXPECT_EQ(value(page, marker), std::nullopt);

  auto answer = session.invoke("plugin:opener|open_url", {{"url", "https://example.org/"}});
  ASSERT_EQ(answer, nlohmann::json({{"ok", nullptr}})) << session.program().err();
  ASSERT_TRUE(wait_until([&] { return fs::exists(printed); }, 20s)) << session.program().err();
  auto launched = parse(read_file(printed), '\n');
  EXPECT_EQ(value(launched, "BRRAP_TEST_SESSION_MARK"), "kept");
  EXPECT_EQ(value(launched, marker), std::nullopt);
  for (const auto& variable : engine) {
    SCOPED_TRACE(variable.name);
    auto user = own.find(variable.name);
    EXPECT_EQ(value(launched, variable.name), user != own.end() ? user->second : std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Session, EngineEnvironment,
                         testing::Values(Case{"NothingOfItsOwn", {}},
                                         // The user's value is what the engine and the browser get.
                                         Case{"OwnJit", {{"JSC_useJIT", "true"}}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brrap::test
