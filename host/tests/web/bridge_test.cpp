#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <libsoup/soup.h>

#include <cstring>
#include <fstream>

#include "in_process_app.hpp"

namespace brrap::test {
namespace {

using namespace std::string_literals;

namespace fs = std::filesystem;

// The page's side, run in the real view: scripts post to the bridge as the
// page's `invoke` does and get its envelope back.
class Bridge : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.pump_until([&] {
      return !webkit_web_view_is_loading(view()) &&
             std::string_view(webkit_web_view_get_uri(view())).starts_with("brrap://localhost/");
    }, 60s));
  }
  WebKitWebView* view() { return web_view_of(app.window()); }

  std::shared_ptr<Script> start(const std::string& body) { return app.start_script(body); }
  std::string run(const std::string& body) { return app.run_script(body); }
  // A message of a mebibyte is made, copied to this process and read by it
  // in a second or two, which a busy machine can stretch tenfold: only an
  // answer that never comes fails.
  std::string post(const std::string& message, std::chrono::milliseconds timeout = 60s) {
    return run_script(view(),
                      "return await window.webkit.messageHandlers.brrap.postMessage(" + message + ");",
                      timeout);
  }

  InProcessApp app;
};

TEST_F(Bridge, EveryRequestGetsOneEnvelope) {
  std::vector<std::pair<std::string, Json>> table = {
      {R"({cmd: "stop_sound", args: {}})", {{"ok", nullptr}}},
      {R"({cmd: "stop_sound"})", {{"ok", nullptr}}},
      {R"({cmd: "play_sound", args: {name: 5}})",
       {{"error",
         "invalid args `name` for command `play_sound`: invalid type: integer `5`, expected a "
         "string"}}},
      {R"({cmd: "play_sound", bytes: [1, 2, 255]})",
       {{"error",
         "command play_sound expected a value for key name but the IPC call used a bytes "
         "payload"}}},
      {R"({cmd: "play_sound", bytes: [], args: {name: "uoooo.mp3"}})",
       {{"error",
         "command play_sound expected a value for key name but the IPC call used a bytes "
         "payload"}}},
      {R"({cmd: "stop_sound", bytes: [0]})", {{"ok", nullptr}}},
      {R"({cmd: "stop_sound", bytes: [256]})",
       {{"error", "invalid page command: `bytes` must be a list of byte values"}}},
      {R"({cmd: "stop_sound", bytes: "abc"})",
       {{"error", "invalid page command: `bytes` must be a list of byte values"}}},
      {R"({cmd: "stop_sound", bytes: [4294967296]})",
       {{"error", "invalid page command: `bytes` must be a list of byte values"}}},
      // A lone surrogate has no UTF-8 form: refused, not taken for no name.
      {R"({cmd: "play_sound", args: {name: "\ud800"}})",
       {{"error", "invalid page command: `args` is not JSON"}}},
      {R"({cmd: "Stop_Sound", args: {}})", {{"error", "Command Stop_Sound not found"}}},
      // Names are taken whole: neither a NUL nor a lone surrogate cuts one
      // down to a command that exists.
      {R"({cmd: "get_idle_time\u0000x", args: {}})",
       {{"error", "Command get_idle_time\0x not found"s}}},
      {R"({cmd: "get_idle_time\ud800x", args: {}})",
       {{"error", "invalid page command: `cmd` is not valid text"}}},
      {R"({cmd: "stop_sound", bytes: new Array(1024 * 1024 + 1).fill(0)})",
       {{"error", "invalid page command: the message is larger than 1 MiB"}}},
      {R"({cmd: "play_sound", args: {name: "x".repeat(1024 * 1024)}})",
       {{"error", "invalid page command: the message is larger than 1 MiB"}}},
      {R"({cmd: "stop_sound" + " ".repeat(1024 * 1024), args: {}})",
       {{"error", "invalid page command: the message is larger than 1 MiB"}}},
      {R"({cmd: "stop_sound", bytes: new Array(1024 * 1024 - 10).fill(7)})", {{"ok", nullptr}}},
      // Refused for what it is, not for a size it does not have.
      {R"({cmd: "play_sound", args: (() => { const a = {}; a.self = a; return a; })()})",
       {{"error", "invalid page command: `args` is not JSON"}}},
      // Arguments are a map of them: anything else is no empty map.
      {R"({cmd: "play_sound", args: "brrap.mp3"})",
       {{"error",
         "invalid args `name` for command `play_sound`: invalid type: string, expected a map of "
         "arguments"}}},
      {R"({cmd: "play_sound", args: 12})",
       {{"error",
         "invalid args `name` for command `play_sound`: invalid type: integer `12`, expected a "
         "map of arguments"}}},
      {R"({cmd: "play_sound", args: [1, 2, 3]})",
       {{"error",
         "invalid args `name` for command `play_sound`: invalid type: sequence, expected a map "
         "of arguments"}}},
      {R"({cmd: "plugin:dialog|open", args: ["x"]})",
       {{"error",
         "invalid args `options` for command `open`: invalid type: sequence, expected a map of "
         "arguments"}}},
      {R"({cmd: "plugin:window|show", args: {}})",
       {{"error", "Command plugin:window|show not allowed by ACL"}}},
      {R"({cmd: "plugin:window|title", args: {}})",
       {{"error", "Command plugin:window|title not found"}}},
  };
  for (const auto& [message, envelope] : table) {
    SCOPED_TRACE(message);
    auto answer = post(message);
    EXPECT_EQ(Json::parse(answer, nullptr, false), envelope) << answer;
  }
  auto idle = Json::parse(post(R"({cmd: "get_idle_time", args: {extra: 1}})"), nullptr, false);
  EXPECT_TRUE(idle["ok"].is_number_unsigned()) << idle.dump();
  // A message that names no command is still answered.
  EXPECT_TRUE(Json::parse(post(R"({args: {}})"), nullptr, false).contains("error"));
  EXPECT_TRUE(Json::parse(post(R"({cmd: 5})"), nullptr, false).contains("error"));
}

// Past about 360 million characters the engine cannot make a value's JSON
// text at all: such a request is refused for its size, like any other
// that is too large, and not for being no JSON. Each takes the web
// process and this one a few hundred MB and seconds of a busy machine.
TEST_F(Bridge, AValueTooLongForJsonIsRefusedForItsSize) {
  for (const char* message : {R"({cmd: "play_sound", args: {name: "x".repeat(400 * 1000 * 1000)}})",
                              R"({cmd: "x".repeat(400 * 1000 * 1000), args: {}})"}) {
    SCOPED_TRACE(message);
    auto answer = post(message, 300s);
    EXPECT_EQ(Json::parse(answer, nullptr, false),
              Json({{"error", "invalid page command: the message is larger than 1 MiB"}}))
        << answer;
  }
  EXPECT_EQ(post(R"({cmd: "stop_sound", args: {}})"), R"({"ok":null})");
}

TEST_F(Bridge, RequestsAreAnsweredInOrder) {
  auto order = run(R"(
    const post = (cmd) => window.webkit.messageHandlers.brrap.postMessage({cmd, args: {}});
    const seen = [];
    await Promise.all(["get_idle_time", "stop_sound", "nope", "get_idle_time"].map(
        (cmd, i) => post(cmd).then(() => seen.push(i))));
    return seen;)");
  EXPECT_EQ(Json::parse(order, nullptr, false), Json::array({0, 1, 2, 3}));
}

TEST_F(Bridge, DialogAnswerArrivesWhenTheUserChooses) {
  TempDir dir;
  auto song = dir.path() / "song.mp3";
  std::ofstream(song).put('x');
  auto call = start(R"(
    return await window.webkit.messageHandlers.brrap.postMessage({cmd: "plugin:dialog|open",
        args: {options: {multiple: false,
                         filters: [{name: "Audio", extensions: ["mp3", "wav", "m4a"]}]}}});)");
  auto* dialog = app.wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  // The page goes on meanwhile.
  EXPECT_EQ(post(R"({cmd: "stop_sound", args: {}})"), R"({"ok":null})");
  EXPECT_FALSE(call->done);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, song.c_str()));
  ASSERT_TRUE(app.pump_until([&] {
    auto chosen = glib::take_string(gtk_file_chooser_get_filename(chooser));
    return chosen && song == chosen.get();
  }));
  gtk_button_clicked(
      GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  ASSERT_TRUE(app.pump_until([&] { return call->done; }));
  EXPECT_EQ(Json::parse(call->result, nullptr, false), Json({{"ok", song.string()}}));
}

// A page of someone else's on a local web server: if any of its script ran
// it would say so to its parent, and try the bridge.
class ForeignSite {
 public:
  static constexpr const char* kPage =
      "<script>parent.postMessage('foreign script ran', '*');"
      "window.webkit.messageHandlers.brrap.postMessage({cmd: 'show_main_window', args: {}});"
      "</script>";

  ForeignSite() : server_(glib::take_ref(soup_server_new(nullptr, nullptr))) {
    soup_server_add_handler(server_.get(), nullptr, serve_cb, this, nullptr);
    glib::Error error;
    if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()))
      throw std::runtime_error("cannot listen: " + error.message());
    std::unique_ptr<GSList, decltype(&g_slist_free)> uris(soup_server_get_uris(server_.get()),
                                                          g_slist_free);
    auto* uri = static_cast<GUri*>(uris->data);
    address_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(uri)) + "/";
    for (GSList* item = uris.get(); item; item = item->next)
      g_uri_unref(static_cast<GUri*>(item->data));
  }
  const std::string& address() const { return address_; }

 private:
  static void serve_cb(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage,
                                     std::strlen(kPage));
  }
  glib::RefPtr<SoupServer> server_;
  std::string address_;
};

TEST_F(Bridge, NoForeignPageOrFrameIsLoaded) {
  ForeignSite site;
  const std::string page = webkit_web_view_get_uri(view());
  auto frame_script = [](const std::string& address) {
    return std::string(R"(
      const said = [];
      window.addEventListener("message", (event) => said.push(event.data));
      const frame = document.createElement("iframe");
      frame.src = )") +
           Json(address).dump() + R"(;
      document.body.append(frame);
      await new Promise((done) => setTimeout(done, 1000));
      let where = null;
      try { where = frame.contentWindow.location.href; } catch (e) { where = "foreign"; }
      frame.remove();
      return {where, said};)";
  };
  const std::string data_page = std::string("data:text/html,") + ForeignSite::kPage;
  for (const auto& address : {site.address(), data_page}) {
    SCOPED_TRACE(address);
    auto result = Json::parse(run(frame_script(address)), nullptr, false);
    EXPECT_EQ(result["said"], Json::array());
    // Still the empty document the frame starts with, readable by its parent.
    EXPECT_EQ(result["where"], "about:blank");
  }

  // about:blank too: after it every command would be refused, with no way
  // back to the page.
  for (const auto& address :
       {site.address(), data_page, std::string("file:///"), std::string("about:blank")}) {
    SCOPED_TRACE(address);
    (void)run("location.href = " + Json(address).dump() + ";");
    app.pump_for(500ms);
    EXPECT_EQ(webkit_web_view_get_uri(view()), page);
  }
}

}  // namespace
}  // namespace brrap::test
