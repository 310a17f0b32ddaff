// The real application, built in the test's own process on a private X
// server and session bus, with the program's registrations but without its
// event loop: the test pumps GTK's main loop itself and hands requests to
// the application as the bridge does.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_command.hpp"
#include "page_script.hpp"
#include "servers.hpp"
#include "web/framework.hpp"
#include "web/native_window.hpp"
#include "web/window.hpp"

namespace brrap::test {

class InProcessApp {
 public:
  // The program's own page runs its timers and shows the window when its
  // splash ends; a quiet page does nothing, so the test alone drives the
  // window and the commands.
  enum class Page { Quiet, Program };
  explicit InProcessApp(Page page = Page::Quiet);
  ~InProcessApp();

  Host& host() { return framework_->host(); }
  Window& window() { return *host().window("main"); }
  // What the commands sent to the audio worker since the last call.
  std::vector<AudioCommand> sent_audio();

  // Every answer a request receives, as it comes; from the window `main`.
  struct Answers {
    std::vector<Result<Json>> received;
  };
  std::shared_ptr<Answers> request(std::string name, std::variant<Json, BytesPayload> payload,
                                   bool local = true);
  bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 10s) {
    return test::pump_until(predicate, timeout);
  }
  void pump_for(std::chrono::milliseconds time) { test::pump_for(time); }
  std::shared_ptr<Script> start_script(const std::string& body) {
    return test::start_script(web_view_of(window()), body);
  }
  // An async function body run in the page's main world, waiting for its
  // result.
  std::string run_script(const std::string& body);

  // The file chooser dialog that is shown, waiting for it a while.
  GtkWidget* wait_for_file_chooser(std::chrono::milliseconds timeout = 10s);

 private:
  std::unique_ptr<Framework> framework_;
  std::optional<Receiver<AudioCommand>> audio_;
  std::optional<Sender<AudioCommand>> marker_;
};

}  // namespace brrap::test
