#include "app/app.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "app/page_grants.hpp"
#include "app/program_watch.hpp"
#include "app/single_instance.hpp"
#include "app/tray.hpp"
#include "audio/audio_worker.hpp"
#include "base/diagnostics.hpp"
#include "facilities/url_opener.hpp"
#include "web/view_setup.hpp"

namespace brrap {

Handlers program_handlers(std::shared_ptr<ProgramState> state) {
  return Handlers{
      .grants = page_grants(),
      .commands =
          [state](Request& request) {
            // A command from the page: it loaded, and its engine runs.
            tell_watch_the_page_started();
            return dispatch_command(request, *state);
          },
      .setup = nullptr,
      .window_events = on_window_event,
      .links = open_outward_link,
  };
}

namespace {

// Long enough for a sound to stop and the device to close on a busy machine.
constexpr auto kAudioEndWait = std::chrono::seconds(2);

// The application has gone, and with its state the audio channel's sender:
// the worker closes the device now, and the process must not end under it.
void let_audio_end(const AudioWorkerEnd& end) {
  if (end.valid() && end.wait_for(kAudioEndWait) == std::future_status::timeout)
    write_line(stderr, "Brrap ends with the audio worker still closing the device");
}

}  // namespace

Ending run(const DescriptionFactory& describe) {
  auto [sender, receiver] = make_channel<AudioCommand>();
  auto handlers = program_handlers(std::make_shared<ProgramState>(std::move(sender)));

  // The setup action owns the receiving end until it hands it to the worker.
  auto worker_end = std::make_shared<Receiver<AudioCommand>>(std::move(receiver));
  auto audio_end = std::make_shared<AudioWorkerEnd>();
  // Set once the first start holds the session's name.
  auto instance = std::make_shared<std::unique_ptr<PrimaryInstance>>();
  handlers.setup = [worker_end, audio_end, instance](Host& host) -> Result<void> {
    if (*instance) {
      (*instance)->on_activate([&host] {
        if (auto* window = host.window("main")) apply_show_sequence(*window);
      });
      // Without the bus there is no tray and no later start can reach us.
      (*instance)->on_bus_closed([&host] {
        write_line(stderr, "Brrap ends: the session bus closed");
        host.exit(1);
      });
    }
    auto spawned = spawn_audio_worker(std::move(*worker_end));
    if (!spawned) return spawned.error();
    *audio_end = std::move(spawned).value();
    return build_tray(host);
  };

  auto description = build_description_on_thread(describe);
  if (!description) {
    write_line(stderr, description.error().text);
    return {.status = kDescriptionFailedStatus};
  }
  auto claim = claim_instance((*description)->identity.identifier);
  if (!claim) {
    write_line(stderr, claim.error().text);
    return {.status = 1};
  }
  if (std::holds_alternative<AlreadyRunning>(*claim)) {
    write_line(stdout, "Brrap is already running: showing its window");
    return {.status = 0};
  }
  if (auto* primary = std::get_if<std::unique_ptr<PrimaryInstance>>(&*claim))
    *instance = std::move(*primary);
  auto ending = run_application(std::move(description).value(), std::move(handlers));
  let_audio_end(*audio_end);
  if (!ending) {
    write_line(stderr, "error while running Brrap application: " + ending.error().text);
    return {.status = 1};
  }
  return *ending;
}

}  // namespace brrap
