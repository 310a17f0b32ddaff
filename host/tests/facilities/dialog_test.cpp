/*
 * Sends the open-file command to an app that runs inside the test process and works the resulting
 * GTK chooser through GTK's own calls. A test makes a request, waits for the chooser, selects a
 * file and presses a button or closes the dialog, then checks the single answer collected for that
 * request. Answers and dialog changes come about on the main loop, so the tests pump it between
 * acting and checking. Between them the tests cover the chosen path, null for a dialog given up or
 * refused because one is already open, and error texts for malformed options.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "in_process_app.hpp"

namespace brrap::test {
namespace {

using namespace std::string_literals;

namespace fs = std::filesystem;

// The options the page's settings panel sends when the user imports a sound.
const Json kPageOptions = {
    {"options",
     {{"multiple", false},
      {"filters", Json::array({{{"name", "Audio"}, {"extensions", {"mp3", "wav", "m4a"}}}})}}}};

// The helpers share one folder and one app per test. Because `app` is declared after `dir`, it is
// destroyed first, so the folder object outlives an app that may still have a chooser showing it.
class OpenDialog : public testing::Test {
 protected:
  // Each temporary stream creates an empty file and closes it at once; the names are all the
  // chooser needs. notes.txt is one the Audio filter does not cover.
  void SetUp() override {
    for (const char* name : {"song.mp3", "other.wav", "notes.txt"}) std::ofstream(dir.path() / name);
  }

  // Picks `path` in the chooser, then presses its button for `response`.
  void choose(GtkWidget* dialog, const fs::path& path) {
    // The ASSERT macros leave only this helper when they fail, not the test that called it, so
    // later steps of the test still run.
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, path.c_str()));
    // The chooser loads folders asynchronously, so a successful select call does not mean the file
    // is selected yet. Pressing the button before the chooser reports this path could accept
    // nothing.
    ASSERT_TRUE(app.pump_until([&] {
      auto chosen = glib::take_string(gtk_file_chooser_get_filename(chooser));
      return chosen && path == chosen.get();
    }));
  }
  void press(GtkWidget* dialog, GtkResponseType response) {
    // Finding the button by its response id keeps the test free of labels and translations, and
    // the click takes the same way through the dialog as a user's.
    auto* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
  }
  // The one answer the request got, after the main loop has run on a while.
  Result<Json> only_answer(const InProcessApp::Answers& answers) {
    // The result of this wait is ignored on purpose: if nothing arrives, the count below is 0 and
    // the failure reads "answered 0 times".
    app.pump_until([&] { return !answers.received.empty(); });
    // Goes on pumping after the first answer so that a second one, say from both the response and
    // the closing of the dialog, has time to arrive and be counted.
    app.pump_for(100ms);
    if (answers.received.size() != 1)
      return Failure{"answered " + std::to_string(answers.received.size()) + " times"};
    return answers.received.front();
  }

  TempDir dir;
  InProcessApp app;
};

TEST_F(OpenDialog, AnswersTheChosenFileWhenTheUserOpensIt) {
  auto answers = app.request("plugin:dialog|open", kPageOptions);
  auto* dialog = app.wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(answers->received.empty()) << "answered before the user chose";

  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  // Being transient for the main window is what lets the window manager keep the dialog above it.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), gtk_window_of(app.window()));
  auto* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Audio");
  // Extensions match in any letter case, as files from other systems come.
  for (auto [name, shown] : {std::pair{"a.mp3", true},
                             {"a.wav", true},
                             {"a.m4a", true},
                             {"LOUD.WAV", true},
                             {"Song.Mp3", true},
                             {"a.M4A", true},
                             {"a.txt", false},
                             {"a.TXT", false},
                             {"mp3", false},
                             {"a.mp3.txt", false}}) {
    // `contains` tells GTK which fields are filled in. Only the display name is, so no file with
    // these names has to exist.
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(bool(gtk_file_filter_filter(filter, &info)), shown) << name;
  }

  // The GUI goes on while the dialog is open.
  EXPECT_EQ(app.request("stop_sound", Json::object())->received.size(), 1u);

  choose(dialog, dir.path() / "song.mp3");
  press(dialog, GTK_RESPONSE_ACCEPT);
  auto answer = only_answer(*answers);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer.value(), (dir.path() / "song.mp3").string());
  EXPECT_EQ(app.wait_for_file_chooser(200ms), nullptr) << "the dialog stays open";
}

TEST_F(OpenDialog, AnswersNullWhenCancelledOrClosed) {
  using Close = std::function<void(GtkWidget*)>;
  // The three ways reach the dialog differently: a cancel response, a delete event, and
  // destruction without a button or window event. Each has to end in exactly one null answer.
  std::vector<std::pair<std::string, Close>> ways = {
      {"cancel button", [&](GtkWidget* dialog) { press(dialog, GTK_RESPONSE_CANCEL); }},
      {"window closed",
       [](GtkWidget* dialog) {
         // What the window manager's close button leads to.
         std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(gdk_event_new(GDK_DELETE),
                                                                    gdk_event_free);
         // gdk_event_free drops a reference on the event's window, so the event must be given one
         // of its own; without it the dialog's window would lose a reference it still needs.
         event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
         gtk_main_do_event(event.get());
       }},
      {"dialog destroyed", [](GtkWidget* dialog) { gtk_widget_destroy(dialog); }},
  };
  for (const auto& [way, close] : ways) {
    SCOPED_TRACE(way);
    auto answers = app.request("plugin:dialog|open", kPageOptions);
    auto* dialog = app.wait_for_file_chooser();
    ASSERT_NE(dialog, nullptr);
    // A file is selected before closing, so a null answer shows that the selection is dropped and
    // not merely that there was none.
    choose(dialog, dir.path() / "song.mp3");
    close(dialog);
    auto answer = only_answer(*answers);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer.value(), Json(nullptr));
  }
}

// Letters and digits of any script make an extension; the chooser matches
// them in any letter case on a folder that holds the name that froze it.
TEST_F(OpenDialog, ExtensionsOfLettersAndDigitsMatchInAnyCase) {
  std::ofstream(dir.path() / ("x." + std::string(40, 'a')));
  Json options = {
      {"options",
       {{"defaultPath", dir.path().string()},
        {"filters",
         Json::array({{{"name", "Sounds"}, {"extensions", {"FLAC", "ogg2", "\xc3\xa9t\xc3\xa9"}}}})}}}};
  auto answers = app.request("plugin:dialog|open", options);
  auto* dialog = app.wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  auto* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter, nullptr);
  // The whole extension has to match: "ogg2" takes "b.OGG2" but not "a.ogg".
  for (auto [name, shown] : {std::pair{"a.flac", true},
                             {"a.FlAc", true},
                             {"b.OGG2", true},
                             {"c.\xc3\xa9t\xc3\xa9", true},
                             {"a.ogg", false},
                             {"x.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}}) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(bool(gtk_file_filter_filter(filter, &info)), shown) << name;
  }
  // The count is read as soon as the request returns, so the app must have answered by then, with
  // the chooser still open on that folder.
  EXPECT_EQ(app.request("stop_sound", Json::object())->received.size(), 1u);
  press(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(only_answer(*answers).value(), Json(nullptr));
}

TEST_F(OpenDialog, MultipleAnswersAList) {
  auto options = kPageOptions;
  options["options"]["multiple"] = true;
  auto answers = app.request("plugin:dialog|open", options);
  auto* dialog = app.wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  choose(dialog, dir.path() / "other.wav");
  press(dialog, GTK_RESPONSE_ACCEPT);
  auto answer = only_answer(*answers);
  ASSERT_TRUE(answer) << answer.error().text;
  // One chosen file still comes as a list of one, so the shape of the answer follows `multiple`
  // and not the number of files.
  EXPECT_EQ(answer.value(), Json::array({(dir.path() / "other.wav").string()}));
}

// The file choosers of the process that are open.
int open_choosers() {
  int count = 0;
  // The caller owns the list but not the windows in it, so g_list_free releases the links alone.
  std::unique_ptr<GList, decltype(&g_list_free)> toplevels(gtk_window_list_toplevels(), g_list_free);
  for (GList* item = toplevels.get(); item; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      ++count;
  return count;
}

TEST_F(OpenDialog, OneIsOpenAtATimeAndFurtherRequestsAnswerNull) {
  auto first = app.request("plugin:dialog|open", kPageOptions);
  auto* dialog = app.wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  std::vector<std::shared_ptr<InProcessApp::Answers>> burst;
  // The requests are all sent before an answer is checked, so they pile up while the first dialog
  // is open. Each check then pumps a further 100 ms, about five seconds for the 50.
  for (int i = 0; i < 50; ++i) burst.push_back(app.request("plugin:dialog|open", kPageOptions));
  for (const auto& answers : burst) {
    auto answer = only_answer(*answers);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer.value(), Json(nullptr));
  }
  EXPECT_EQ(open_choosers(), 1);
  EXPECT_TRUE(first->received.empty()) << "the open one still waits for the user";

  choose(dialog, dir.path() / "song.mp3");
  press(dialog, GTK_RESPONSE_ACCEPT);
  auto answer = only_answer(*first);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer.value(), (dir.path() / "song.mp3").string());

  // Once it has gone, the next request opens one again.
  auto next = app.request("plugin:dialog|open", kPageOptions);
  auto* again = app.wait_for_file_chooser();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(next->received.empty());
  press(again, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(only_answer(*next).value(), Json(nullptr));
}

TEST_F(OpenDialog, MalformedOptionsAreRefusedWithoutADialog) {
  const std::string prefix = "invalid args `options` for command `open`: ";
  // The `s` suffix on the strings with a NUL matters: a plain literal would be cut at the NUL, and
  // the row would then hold an acceptable value.
  std::vector<std::pair<Json, std::string>> table = {
      {Json::object(), prefix + "command open missing required key options"},
      {Json{{"options", 3}}, prefix + "invalid type: integer `3`, expected a map"},
      {Json{{"options", {{"multiple", "yes"}}}},
       prefix + "invalid type: string, expected a boolean for `multiple`"},
      {Json{{"options", {{"filters", {{{"name", "Audio"}}}}}}},
       prefix + "a filter needs a string `name` and a list of `extensions`"},
      // GTK would take each of these only up to the NUL.
      {Json{{"options", {{"title", "Open\0x"s}}}},
       prefix + "invalid value: a string holding a NUL character for `title`"},
      {Json{{"options", {{"defaultPath", "/tmp\0/etc"s}}}},
       prefix + "invalid value: a string holding a NUL character for `defaultPath`"},
      {Json{{"options", {{"filters", {{{"name", "A\0B"s}, {"extensions", {"mp3"}}}}}}}},
       prefix + "invalid value: a string holding a NUL character for a filter's `name`"},
      {Json{{"options", {{"filters", {{{"name", "Audio"}, {"extensions", {"mp3\0*"s}}}}}}}},
       prefix + "invalid value: a string holding a NUL character for an extension"},
  };
  // GTK's patterns backtrack: this one against a file "x." + 40 "a" held
  // the GUI thread for minutes. An extension is letters and digits only.
  for (std::string extension :
       {"*a*a*a*a*a*a*a*a*a*a*a*a*b", "*", "", ".mp3", "m?3", "[mM]p3", "mp3 ", "mp3/x", "\\*"}) {
    // The bad extension stands second, after a good "wav", so checking only the first entry of the
    // list would not pass. The expected text quotes it as JSON, which doubles a backslash: `\*`
    // appears as "\\*".
    table.push_back(
        {Json{{"options", {{"filters", {{{"name", "Audio"}, {"extensions", {"wav", extension}}}}}}}},
         prefix + "invalid value: " + Json(extension).dump() +
             ", expected an extension of letters and digits"});
  }
  for (const auto& [payload, text] : table) {
    SCOPED_TRACE(payload.dump());
    // The temporary pointer to the answers lives until the end of this statement, which keeps the
    // reference valid while only_answer pumps the loop.
    auto answer = only_answer(*app.request("plugin:dialog|open", payload));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, text);
  }
  // Checked once after all rows, since a chooser opened by one of them would still be there with
  // nobody to close it.
  EXPECT_EQ(app.wait_for_file_chooser(200ms), nullptr);
}

}  // namespace
}  // namespace brrap::test
