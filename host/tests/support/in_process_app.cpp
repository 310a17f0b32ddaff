/*
 * Builds the application's framework inside the test process and lets the test see what its
 * commands do. The receiving end of the audio channel stays here: one sender goes into the
 * program's state, a second is kept to mark where a reading ends. Requests go straight to the
 * framework, and their answers gather in a list shared with the caller.
 */
#include "in_process_app.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>

#include "app/app.hpp"
#include "app/brrap_description.hpp"
#include "desktop.hpp"

namespace brrap::test {

namespace {

// An entry document that asks nothing of the host, stored as the build
// stores page files.
std::span<const embedded::EmbeddedFile> quiet_page() {
  static const std::string html = "<!doctype html><title>quiet</title><body></body>";
  // Static, like the text and the table, because the returned span and the table's pointers refer
  // to them after the call.
  static const std::vector<unsigned char> stored = [] {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(html.size()));
    // Goes in as the buffer's capacity and comes back as the bytes written, to which the buffer is
    // then cut.
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, html.size(),
                          reinterpret_cast<const std::uint8_t*>(html.data()), &size, out.data());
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
  // A copy, taken before the original is moved into the program's state, so both feed the same
  // channel.
  marker_.emplace(sender);
  audio_.emplace(std::move(receiver));
  auto description = generate_description();
  if (page == Page::Quiet) description->page_files = PageFiles(quiet_page());
  framework_ = std::make_unique<Framework>(
      std::move(description), program_handlers(std::make_shared<ProgramState>(std::move(sender))));
}

InProcessApp::~InProcessApp() = default;

// The marker queues behind what was already sent, so the loop has a certain end: after two
// commands it returns those two, after none an empty list. The marker itself is taken out and not
// returned.
std::vector<AudioCommand> InProcessApp::sent_audio() {
  (void)marker_->send(Play{kMarker});
  std::vector<AudioCommand> sent;
  while (auto command = audio_->recv()) {
    if (auto* play = std::get_if<Play>(&*command); play && play->path == kMarker) break;
    sent.push_back(std::move(*command));
  }
  return sent;
}

std::shared_ptr<InProcessApp::Answers> InProcessApp::request(std::string name,
                                                             std::variant<Json, BytesPayload> payload,
                                                             bool local) {
  // The callback shares ownership, so an answer that comes after the caller let go of the list
  // still has a place to land.
  auto answers = std::make_shared<Answers>();
  Request request{
      .name = std::move(name),
      .payload = std::move(payload),
      .window = &window(),
      .local = local,
      .respond = [answers](Result<Json> answer) { answers->received.push_back(std::move(answer)); }};
  framework_->handle_request(std::move(request));
  return answers;
}

std::string InProcessApp::run_script(const std::string& body) {
  return test::run_script(web_view_of(window()), body);
}

GtkWidget* InProcessApp::wait_for_file_chooser(std::chrono::milliseconds timeout) {
  // Stays null when the time runs out. Each check lists the windows afresh, and the last match
  // wins.
  GtkWidget* found = nullptr;
  pump_until(
      [&] {
        // Only the list is ours to free; the windows in it belong to GTK.
        std::unique_ptr<GList, decltype(&g_list_free)> toplevels(gtk_window_list_toplevels(),
                                                                 g_list_free);
        for (GList* item = toplevels.get(); item; item = item->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
        return found != nullptr;
      },
      timeout);
  return found;
}

}  // namespace brrap::test
