#include "web/framework.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "base/diagnostics.hpp"
#include "glue/glib.hpp"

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

void dispatch_request(Request request, const GrantList& grants, const CommandHandler& commands) {
  const std::string name = request.name;
  if (name.starts_with(kFacilityPrefix)) {
    std::string_view label = request.window ? std::string_view(request.window->label()) : "";
    const auto* command = grants.granted(name, label, request.local);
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
  // Process-wide names. The application's falls back to the program's, and
  // GLib takes it once only, warning at a second: it is set only where it
  // would differ, so a later run (a test's) of the same program says nothing.
  const char* name = description_->identity.product_name.c_str();
  g_set_prgname(name);
  if (g_strcmp0(g_get_application_name(), name) != 0) g_set_application_name(name);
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

void Framework::handle_request(Request request) {
  dispatch_request(std::move(request), handlers_.grants, handlers_.commands);
}

// One terminating signal, watched while the application lives.
struct Framework::SignalWatch {
  int number;
  int* stopped_by;
  glib::SourceId source;
};

namespace {

// The handler runs in the loop, not in the signal's context: it only ends
// the loop, and the process ends by the same signal once everything kept is
// released.
gboolean terminating_signal_cb(gpointer data) noexcept {
  auto* watch = static_cast<Framework::SignalWatch*>(data);
  *watch->stopped_by = watch->number;
  watch->source.forget();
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

Display* x11_display() {
  auto* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

void watch_display(Framework& framework) {
  auto* display = x11_display();
  if (!display) return;
  XSetIOErrorHandler(display_io_error);
  XSetIOErrorExitHandler(display, display_lost, &framework);
}

// Xlib's own again: the handler above must not outlive the framework.
void unwatch_display() {
  if (auto* display = x11_display()) XSetIOErrorExitHandler(display, nullptr, nullptr);
}

}  // namespace

Framework::~Framework() { unwatch_display(); }

Ending Framework::run() {
  stopped_by_ = 0;
  signal_watches_.clear();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    auto& watch = signal_watches_.emplace_back(
        std::make_unique<SignalWatch>(SignalWatch{signal, &stopped_by_, {}}));
    watch->source = glib::SourceId(g_unix_signal_add(signal, terminating_signal_cb, watch.get()));
  }
  watch_display(*this);

  Result<void> setup;
  try {
    if (handlers_.setup) setup = handlers_.setup(host_);
  } catch (...) {
    setup = Failure{caught_exception()};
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
  return {.status = host_.exit_status_.value_or(0), .signal = stopped_by_};
}

Result<Ending> run_application(std::unique_ptr<Description> description, Handlers handlers) {
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"failed to initialise GTK: no display"};
  Framework framework(std::move(description), std::move(handlers));
  return framework.run();
}

}  // namespace brrap
