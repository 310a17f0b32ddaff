#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "in_process_app.hpp"

namespace brrap::test {
namespace {

using namespace std::string_literals;

// What a request got: "ok <json>" or "error <text>"; "pending" while it has
// no answer; "answered N times" when it had more than one.
std::string outcome(const InProcessApp::Answers& answers) {
  if (answers.received.empty()) return "pending";
  if (answers.received.size() > 1)
    return "answered " + std::to_string(answers.received.size()) + " times";
  const auto& answer = answers.received.front();
  if (!answer) return "error " + answer.error().text;
  if (answer.value().is_number_unsigned()) return "ok <whole seconds>";
  return "ok " + answer.value().dump();
}

// "play <file name>" or "stop", in the order sent.
std::vector<std::string> describe(const std::vector<AudioCommand>& sent) {
  std::vector<std::string> out;
  for (const auto& command : sent) {
    if (auto* play = std::get_if<Play>(&command))
      out.push_back("play " + play->path.filename().string());
    else
      out.push_back("stop");
  }
  return out;
}

const BytesPayload kBytes{1, 2, 3};

struct CommandCase {
  std::string name;
  std::variant<Json, BytesPayload> payload;
  std::string outcome;
  std::vector<std::string> audio;
};

// Where a development run finds the built-in sounds. Set before the
// application starts: GTK and WebKit threads read the environment, and a
// setenv that grows it frees the array they may be reading.
struct SourceDirVariable {
  SourceDirVariable() { setenv("BRRAP_SOURCE_DIR", (source_dir() + "/host").c_str(), 1); }
};

class Commands : public testing::Test {
 protected:
  void run_table(const std::vector<CommandCase>& table, bool local = true) {
    for (const auto& row : table) {
      SCOPED_TRACE(
          row.name + " " +
          (std::holds_alternative<Json>(row.payload) ? std::get<Json>(row.payload).dump() : "<bytes>"));
      auto answers = app.request(row.name, row.payload, local);
      EXPECT_EQ(outcome(*answers), row.outcome);
      EXPECT_EQ(describe(app.sent_audio()), row.audio);
    }
  }
  SourceDirVariable source_dir_variable;
  InProcessApp app;
};

TEST_F(Commands, ProgramCommandsTakeTheirArgumentsByExactName) {
  const std::string bytes_text =
      "error command play_sound expected a value for key name but the IPC call used a bytes "
      "payload";
  auto invalid = [](const std::string& found) {
    return "error invalid args `name` for command `play_sound`: invalid type: " + found +
           ", expected a string";
  };
  run_table({
      {"get_idle_time", Json::object(), "ok <whole seconds>", {}},
      {"get_idle_time", Json{{"name", 5}, {"extra", true}}, "ok <whole seconds>", {}},
      {"get_idle_time", kBytes, "ok <whole seconds>", {}},
      {"play_sound", Json::object(), "ok null", {"play brrap.mp3"}},
      {"play_sound", Json{{"name", nullptr}}, "ok null", {"play brrap.mp3"}},
      {"play_sound", Json{{"name", "uoooo.mp3"}, {"volume", 3}}, "ok null", {"play uoooo.mp3"}},
      {"play_sound", Json{{"Name", "uoooo.mp3"}}, "ok null", {"play brrap.mp3"}},
      {"play_sound", Json{{"name", 5}}, invalid("integer `5`"), {}},
      {"play_sound", Json{{"name", 1.5}}, invalid("floating point `1.5`"), {}},
      {"play_sound", Json{{"name", false}}, invalid("boolean `false`"), {}},
      {"play_sound", Json{{"name", Json::array({"uoooo.mp3"})}}, invalid("sequence"), {}},
      {"play_sound", Json{{"name", Json::object()}}, invalid("map"), {}},
      {"play_sound", kBytes, bytes_text, {}},
      // Arguments that are no map hold no name: refused, not the default sound.
      {"play_sound",
       Json("brrap.mp3"),
       "error invalid args `name` for command `play_sound`: invalid type: string, expected a map "
       "of arguments",
       {}},
      {"play_sound",
       Json(12),
       "error invalid args `name` for command `play_sound`: invalid type: integer `12`, expected "
       "a map of arguments",
       {}},
      // Cut at its NUL it would name the default sound.
      {"play_sound",
       Json{{"name", "brrap.mp3\0x"s}},
       "error invalid args `name` for command `play_sound`: invalid value: a string holding a "
       "NUL character",
       {}},
      // A file that cannot be played: why, and nothing queued.
      {"play_sound",
       Json{{"name", "/no/such.mp3"}},
       "error Failed to open file at \"/no/such.mp3\": No such file or directory",
       {}},
      // The import's test, which plays nothing, answers as a play would.
      {"check_sound", Json{{"name", "uoooo.mp3"}}, "ok null", {}},
      {"check_sound",
       Json{{"name", "/no/such.mp3"}},
       "error Failed to open file at \"/no/such.mp3\": No such file or directory",
       {}},
      {"check_sound",
       Json::object(),
       "error invalid args `name` for command `check_sound`: command check_sound missing required key "
       "name",
       {}},
      {"stop_sound", Json::object(), "ok null", {"stop"}},
      {"stop_sound", Json{{"name", 5}}, "ok null", {"stop"}},
      {"stop_sound", kBytes, "ok null", {"stop"}},
      // What a command does not read, it does not refuse, as with bytes.
      {"stop_sound", Json::array({1, 2, 3}), "ok null", {"stop"}},
      {"show_main_window", Json{{"label", "other"}}, "ok null", {}},
      {"show_main_window", kBytes, "ok null", {}},
      // No drag has come over the window: no paths, whatever the page asks.
      {"take_dropped_files", Json{{"paths", Json::array({"/etc/passwd"})}}, "ok []", {}},
      {"Get_Idle_Time", Json::object(), "error Command Get_Idle_Time not found", {}},
      {"PLAY_SOUND", Json::object(), "error Command PLAY_SOUND not found", {}},
      {"play_sound ", Json::object(), "error Command play_sound  not found", {}},
      {"get_idle", Json::object(), "error Command get_idle not found", {}},
      {"", Json::object(), "error Command  not found", {}},
      {"get_idle_time\0x"s, Json::object(), "error Command get_idle_time\0x not found"s, {}},
  });
}

TEST_F(Commands, ShowMainWindowShowsTheCallersWindow) {
  ASSERT_FALSE(app.window().is_visible());
  auto answers = app.request("show_main_window", Json::object());
  EXPECT_EQ(outcome(*answers), "ok null");
  EXPECT_TRUE(app.window().is_visible());
  // Again on a visible window: still no error, still visible.
  EXPECT_EQ(outcome(*app.request("show_main_window", Json::object())), "ok null");
  EXPECT_TRUE(app.window().is_visible());
}

TEST_F(Commands, FacilityCommandsNeedAGrant) {
  auto refused = [](const std::string& name) {
    return "error Command " + name + " not allowed by ACL";
  };
  auto not_found = [](const std::string& name) { return "error Command " + name + " not found"; };
  std::vector<std::string> refused_names = {
      "plugin:window|show",
      "plugin:window|hide",
      "plugin:window|close",
      "plugin:window|set_title",
      "plugin:store|get",
      "plugin:process|exit",
      "plugin:notification|notify",
      "plugin:path|join",
      "plugin:image|new",
      "plugin:webview|set_webview_size",
      "plugin:nothing|here",
      "plugin:dialog",
      "plugin:Dialog|open",
      "plugin:dialog|OPEN",
      "plugin:|open",
      "plugin:dialog|open|x",
  };
  std::vector<CommandCase> table;
  for (const auto& name : refused_names) table.push_back({name, Json::object(), refused(name), {}});
  // Granted, but not something the program implements.
  for (std::string name :
       {"plugin:window|is_visible", "plugin:app|version", "plugin:menu|new", "plugin:resources|close",
        "plugin:dialog|save", "plugin:shell|open", "plugin:opener|reveal_item_in_dir"})
    table.push_back({name, Json::object(), not_found(name), {}});
  // Granted and implemented: answered by the facility (no entry in this
  // process desktop's configuration folder).
  table.push_back({"plugin:autostart|is_enabled", Json::object(), "ok false", {}});
  // Granted and implemented: refused by the facility itself.
  table.push_back({"plugin:opener|open_url",
                   Json{{"url", "file:///etc/passwd"}},
                   "error Not allowed to open url file:///etc/passwd",
                   {}});
  table.push_back({"plugin:opener|open_url",
                   Json{{"url", "javascript:alert(1)"}},
                   "error Not allowed to open url javascript:alert(1)",
                   {}});
  // Cut at its NUL it would pass as the first address alone.
  table.push_back({"plugin:opener|open_url",
                   Json{{"url", "http://x\0file:///etc/passwd"s}},
                   "error invalid args `url` for command `open_url`: invalid value: a string "
                   "holding a NUL character",
                   {}});
  table.push_back({"plugin:dialog|open",
                   kBytes,
                   "error command open expected a value for key options but the IPC call used a "
                   "bytes payload",
                   {}});
  run_table(table);
}

TEST_F(Commands, GrantedDialogOpenIsTakenByItsFacility) {
  auto answers = app.request("plugin:dialog|open", Json{{"options", Json::object()}});
  EXPECT_EQ(outcome(*answers), "pending");
  auto* chooser = app.wait_for_file_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  app.pump_for(100ms);
  EXPECT_EQ(outcome(*answers), "ok null");
}

TEST_F(Commands, NonLocalPageGetsNoCommand) {
  std::vector<CommandCase> table;
  for (std::string name :
       {"get_idle_time", "play_sound", "check_sound", "stop_sound", "show_main_window",
        "plugin:dialog|open", "plugin:window|is_visible", "plugin:store|get", "nope"})
    table.push_back({name, Json::object(), "error Command " + name + " not allowed by ACL", {}});
  run_table(table, /*local=*/false);
  EXPECT_FALSE(app.window().is_visible());
}

}  // namespace
}  // namespace brrap::test
