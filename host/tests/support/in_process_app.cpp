#include "in_process_app.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <cstdlib>
#include <thread>

#include "app/commands.hpp"
#include "app/description.hpp"
#include "app/main_window.hpp"
#include "facilities/facilities.hpp"
#include "facilities/url_opener.hpp"
#include "x11_client.hpp"

namespace brrap::test {

namespace {

// GTK connects to one display for the life of the process, so every test in
// a process shares one server and bus.
struct ProcessDesktop {
  TempDir runtime;
  Xvfb xvfb;
  WindowManager window_manager{xvfb.display()};
  SessionBus bus;
  ProcessDesktop() {
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    // GTK's settings (the file chooser saves its own on close) would go to
    // dconf, whose worker keeps GLib's shared session-bus connection, with
    // exit-on-close, for the life of the process. This desktop's bus stops
    // in a static destructor, before the process ends: the worker then
    // raises SIGTERM and a passing test exits 143. The program leaving with
    // its session's bus is right; a test process reading and writing the
    // developer's own settings database is not.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("gtk_init failed");
  }
};

ProcessDesktop& process_desktop() {
  static ProcessDesktop desktop;
  return desktop;
}

// An entry document that asks nothing of the host, stored as the build
// stores page files.
std::span<const embedded::EmbeddedFile> quiet_page() {
  static const std::string html = "<!doctype html><title>quiet</title><body></body>";
  static const std::vector<unsigned char> stored = [] {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(html.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          html.size(), reinterpret_cast<const std::uint8_t*>(html.data()), &size,
                          out.data());
    out.resize(size);
    return out;
  }();
  static const embedded::EmbeddedFile table[] = {
      {"/index.html", stored.data(), stored.size(), html.size()}};
  return table;
}

// Marks the end of what one step sent to the audio worker.
const std::filesystem::path kMarker = "\x01marker";

}  // namespace

InProcessApp::InProcessApp(Page page) {
  process_desktop();
  auto [sender, receiver] = make_channel<AudioCommand>();
  marker_.emplace(sender);
  audio_.emplace(std::move(receiver));
  Builder builder;
  builder.manage(std::make_shared<AudioState>(std::move(sender)));
  for (auto& facility : host_facilities()) builder.plugin(std::move(facility));
  builder.on_window_event(on_window_event);
  builder.invoke_handler(dispatch_command);
  builder.on_link(open_outward_link);
  auto description = generate_description();
  if (page == Page::Quiet) description->page_files = PageFiles(quiet_page());
  app_ = builder.build(std::move(description));
}

InProcessApp::~InProcessApp() = default;

std::vector<AudioCommand> InProcessApp::sent_audio() {
  (void)marker_->send(Play{kMarker});
  std::vector<AudioCommand> sent;
  while (auto command = audio_->recv()) {
    if (auto* play = std::get_if<Play>(&*command); play && play->path == kMarker) break;
    sent.push_back(std::move(*command));
  }
  return sent;
}

std::shared_ptr<InProcessApp::Answers> InProcessApp::request(
    std::string name, std::variant<Json, BytesPayload> payload, bool local) {
  auto answers = std::make_shared<Answers>();
  Request request{.name = std::move(name),
                  .payload = std::move(payload),
                  .window = &window(),
                  .local = local,
                  .respond = [answers](Result<Json> answer) {
                    answers->received.push_back(std::move(answer));
                  }};
  app_->handle_request(std::move(request));
  return answers;
}

bool InProcessApp::pump_until(const std::function<bool()>& predicate,
                              std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        return predicate();
      },
      timeout, 5ms);
}

void InProcessApp::pump_for(std::chrono::milliseconds time) {
  (void)pump_until([] { return false; }, time);
}

std::shared_ptr<InProcessApp::Script> InProcessApp::start_script(const std::string& body) {
  auto script = std::make_shared<Script>();
  webkit_web_view_call_async_javascript_function(
      window().web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Script>> script(static_cast<std::shared_ptr<Script>*>(data));
        glib::Error error;
        auto value = glib::take_ref(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!value)
          (*script)->result = "exception: " + error.message();
        else if (jsc_value_is_undefined(value.get()))
          (*script)->result = "undefined";
        else
          (*script)->result = glib::take_string(jsc_value_to_json(value.get(), 0)).get();
        (*script)->done = true;
      },
      new std::shared_ptr<Script>(script));
  return script;
}

std::string InProcessApp::run_script(const std::string& body) {
  auto script = start_script(body);
  if (!pump_until([&] { return script->done; })) return "timed out";
  return script->result;
}

GtkWidget* InProcessApp::wait_for_file_chooser(std::chrono::milliseconds timeout) {
  GtkWidget* found = nullptr;
  pump_until([&] {
    std::unique_ptr<GList, decltype(&g_list_free)> toplevels(gtk_window_list_toplevels(),
                                                             g_list_free);
    for (GList* item = toplevels.get(); item; item = item->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_WIDGET(item->data);
    return found != nullptr;
  }, timeout);
  return found;
}

}  // namespace brrap::test
