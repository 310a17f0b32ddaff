#include "web/framework.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "base/diagnostics.hpp"

namespace brrap {

Window* Host::window(std::string_view label) const {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& window) { return window->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

void Host::exit(int status) {
  exit_status_ = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Host::release_kept() {
  while (!kept_.empty()) kept_.pop_back();
}

void dispatch_request(Request request, const FacilityList& facilities, const CommandHandler& commands) {
  const std::string name = request.name;
  if (name.starts_with(kFacilityPrefix)) {
    std::string_view label = request.window ? std::string_view(request.window->label()) : "";
    const auto* command = facilities.granted(name, label, request.local);
    if (!command) {
      request.respond(Failure{"Command " + name + " not allowed by ACL"});
    } else if (!command->handler) {
      request.respond(Failure{"Command " + name + " not found"});
    } else {
      command->handler(request);
    }
    return;
  }
  if (!request.local) {
    request.respond(Failure{"Command " + name + " not allowed by ACL"});
    return;
  }
  if (commands && commands(request)) return;
  request.respond(Failure{"Command " + name + " not found"});
}

Framework::Framework(std::unique_ptr<Description> description, Handlers handlers)
    : description_(std::move(description)),
      handlers_(std::move(handlers)),
      host_(description_->default_window_icon) {
  g_set_prgname(description_->identity.product_name.c_str());
  g_set_application_name(description_->identity.product_name.c_str());
  const auto& built = *description_;
  ViewSetup view{
      .page_files = &built.page_files,
      .page_scheme = built.page_scheme,
      .dev_url = built.dev_url,
      .automation = built.automation,
      .product_name = built.identity.product_name,
      .version = built.identity.version,
      .engine = built.engine,
      .on_request = [this](Request request) { handle_request(std::move(request)); },
      .on_link = [this](std::string_view uri) { return handlers_.links && handlers_.links(uri); },
  };
  host_.windows_.push_back(std::make_unique<Window>(
      built.window, built.default_window_icon,
      [this](Window& window, WindowEvent& event) {
        if (handlers_.window_events) handlers_.window_events(window, event);
      },
      std::move(view)));
}

Framework::~Framework() = default;

void Framework::handle_request(Request request) {
  dispatch_request(std::move(request), handlers_.facilities, handlers_.commands);
}

namespace {

// The terminating signal that stopped the event loop; 0 while none has.
volatile std::sig_atomic_t stopped_by = 0;

// The handler runs in the loop, not in the signal's context: it only ends
// the loop, and the process ends by the same signal once everything kept is
// released.
gboolean terminating_signal_cb(gpointer signal) noexcept {
  stopped_by = GPOINTER_TO_INT(signal);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

namespace {

// Xlib calls this first, then the exit handler below; GDK's own handler
// ends the process at once, without a word and past everything kept.
int display_io_error(Display*) noexcept { return 0; }

// The connection is dead from here on: Xlib's calls on it return at once,
// so the event loop can end and release what it keeps.
void display_lost(Display*, void* data) noexcept {
  auto* framework = static_cast<Framework*>(data);
  write_line(stderr, framework->description().engine.display_lost_line);
  framework->host().exit(1);
}

void watch_display(Framework& framework) {
  auto* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(display_io_error);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), display_lost, &framework);
}

}  // namespace

Ending Framework::run() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal, terminating_signal_cb, GINT_TO_POINTER(signal));
  watch_display(*this);

  Result<void> setup;
  try {
    if (handlers_.setup) setup = handlers_.setup(host_);
  } catch (const std::exception& e) {
    setup = Failure{e.what()};
  }
  if (!setup) {
    write_line(stderr,
               "Failed to setup app: error encountered during setup hook: " + setup.error().text);
    host_.release_kept();
    return {.status = 1};
  }

  gtk_main();
  host_.release_kept();
  std::fflush(stdout);
  return {.status = host_.exit_status_.value_or(0), .signal = stopped_by};
}

Result<Ending> run_application(std::unique_ptr<Description> description, Handlers handlers) {
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"failed to initialise GTK: no display"};
  // The application lives until the process ends: its windows' handlers
  // refer to it to the last event, and the engine's threads to its views.
  static Framework* const framework = new Framework(std::move(description), std::move(handlers));
  return framework->run();
}

}  // namespace brrap
