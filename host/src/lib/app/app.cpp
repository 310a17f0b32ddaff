#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/commands.hpp"
#include "app/description.hpp"
#include "app/main_window.hpp"
#include "app/nag_notice.hpp"
#include "app/single_instance.hpp"
#include "app/tray.hpp"
#include "audio/audio_command.hpp"
#include "audio/audio_worker.hpp"
#include "base/diagnostics.hpp"
#include "facilities/facilities.hpp"
#include "facilities/url_opener.hpp"
#include "idle/idle.hpp"
#include "web/framework.hpp"
#include "web/web_view.hpp"

namespace brrap {

Builder program_builder(Sender<AudioCommand> audio) {
  Builder builder;
  builder.manage(std::make_shared<AudioState>(std::move(audio)));
  builder.manage(std::make_shared<IdleAvailability>());
  builder.manage(std::make_shared<NagNotice>());
  for (auto& facility : host_facilities()) builder.plugin(std::move(facility));
  builder.on_window_event(on_window_event);
  builder.invoke_handler(dispatch_command);
  builder.on_link(open_outward_link);
  return builder;
}

void run() {
  auto [sender, receiver] = make_channel<AudioCommand>();
  auto builder = program_builder(std::move(sender));

  // The setup action owns the receiving end until it hands it to the worker.
  auto worker_end = std::make_shared<Receiver<AudioCommand>>(std::move(receiver));
  // Set once the first start holds the session's name.
  auto instance = std::make_shared<std::unique_ptr<PrimaryInstance>>();
  builder.setup([worker_end, instance](App& app) -> Result<void> {
    if (*instance)
      (*instance)->on_activate([&app] {
        if (auto* window = app.get_window("main")) apply_show_sequence(*window);
      });
    spawn_audio_worker(std::move(*worker_end));
    return build_tray(app);
  });

  auto description = build_description_on_thread(generate_description);
  configure_web_process_environment();
  // After the environment: the bus brings GIO's worker thread.
  auto claim = claim_instance(description->identity.identifier);
  if (!claim) {
    write_line(stderr, claim.error().text);
    std::exit(1);
  }
  if (std::holds_alternative<AlreadyRunning>(*claim)) {
    write_line(stdout, "Brrap is already running: showing its window");
    std::exit(0);
  }
  if (auto* primary = std::get_if<std::unique_ptr<PrimaryInstance>>(&*claim))
    *instance = std::move(*primary);
  auto result = builder.run(std::move(description));
  if (!result) {
    write_line(stderr, "error while running Brrap application: " + result.error().text);
    std::exit(1);
  }
}

}  // namespace brrap
