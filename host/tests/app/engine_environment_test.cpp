// The engine's settings as the running program holds them: in its own
// environment and its web process's from their start (the engine's
// allocator reads its variable as the libraries load), and in none of the
// programs it launches, where the user's own values stand as the user set
// them.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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
  EXPECT_EQ(read_file("/proc/" + std::to_string(session.program().pid()) + "/comm"), "brrap\n")
      << "the start again renamed the process";

  auto answer = session.invoke("plugin:opener|open_url", {{"url", "https://example.org/"}});
  ASSERT_EQ(answer, nlohmann::json({{"ok", nullptr}})) << session.program().err();
  ASSERT_TRUE(wait_until([&] { return fs::exists(printed); }, 20s)) << session.program().err();
  auto launched = parse(read_file(printed), '\n');
  EXPECT_EQ(value(launched, "BRRAP_TEST_SESSION_MARK"), "kept");
  for (const char* session_variable : {"PATH", "HOME", "DISPLAY"})
    EXPECT_TRUE(launched.contains(session_variable)) << session_variable << " was taken from the browser";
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
                                         Case{"OwnJit", {{"JSC_useJIT", "true"}}},
                                         // Not the program's own start again: it counts for nothing.
                                         Case{"ForgedMarker",
                                              {{program_engine_settings().environment_marker,
                                                "PATH,DISPLAY,HOME"}}},
                                         Case{"ForgedMarkerOfAnotherProcess",
                                              {{program_engine_settings().environment_marker,
                                                "1:JSC_useJIT,Malloc"}}}),
                         [](const auto& info) { return info.param.name; });

// An upgrade removes the running program's file before its start again
// with the engine's variables; the kernel's link to the image then reads
// "<path> (deleted)", a name anyone may give a file of their own beside it.
// The start again must be of the image that runs, not of that name. The
// program is held at its exec, so that the removal comes first.
TEST(EngineEnvironmentStartAgain, IsOfTheRunningImageWhenItsFileIsGone) {
  TempDir install;
  const auto installed = install.path() / "brrap";
  fs::copy_file(program_path(), installed);
  const auto impostor = install.path() / "brrap (deleted)";
  const auto impostor_ran = install.path() / "impostor-ran";
  std::ofstream(impostor) << "#!/bin/sh\ntouch '" << impostor_ran.string() << "'\n";
  fs::permissions(impostor, fs::perms::owner_all);
  struct stat image {};
  ASSERT_EQ(stat(installed.c_str(), &image), 0);

  // Made before the fork: the child of a threaded process may only exec.
  std::vector<std::string> entries;
  const std::string marker = program_engine_settings().environment_marker;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool engine = name == marker || name == "DISPLAY" || name == "WAYLAND_DISPLAY";
    for (const auto& variable : program_engine_settings().environment) engine |= name == variable.name;
    if (!engine) entries.push_back(text);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = installed.string();
  char* argv[] = {path.data(), nullptr};

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "not held at its exec";
  ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL), 0);
  fs::remove(installed);
  ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);

  // Its next stop is the start again (or its end, when it made none).
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const bool started_again = WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXEC << 8));
  struct stat running {};
  const bool same_image = started_again &&
                          stat(("/proc/" + std::to_string(child) + "/exe").c_str(), &running) == 0 &&
                          running.st_dev == image.st_dev && running.st_ino == image.st_ino;
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(started_again) << "the program did not start again with the engine's variables";
  EXPECT_TRUE(same_image) << "another file than the running image was started";
  EXPECT_FALSE(fs::exists(impostor_ran)) << "the file named after the link's text ran";
}

}  // namespace
}  // namespace brrap::test
