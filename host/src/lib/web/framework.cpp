#include "web/framework.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/diagnostics.hpp"

namespace brrap {

App::App(std::unique_ptr<Description> description) : description_(std::move(description)) {}

App::~App() = default;

void App::exit(int code) {
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void App::release_kept() {
  while (!kept_.empty()) kept_.pop_back();
}

Result<void> App::run_setup() {
  if (!setup_) return {};
  try {
    return setup_(*this);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Window* App::get_window(std::string_view label) const {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& window) { return window->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

void App::add_window(std::unique_ptr<Window> window) { windows_.push_back(std::move(window)); }

void App::handle_window_event(Window& window, WindowEvent& event) {
  if (window_events_) window_events_(window, event, *this);
}

void App::handle_request(Request request) {
  const std::string name = request.name;
  if (name.starts_with(kFacilityPrefix)) {
    // Facility commands are checked against the grant list before anything
    // else, so a facility that does not exist is refused the same way.
    std::string_view label = request.window ? std::string_view(request.window->label()) : "";
    if (!description_->grants.allows(name, label, request.local)) {
      request.respond(Error{"Command " + name + " not allowed by ACL"});
      return;
    }
    // Only a well-formed name is granted.
    auto parsed = parse_facility_command(name);
    for (const auto& facility : facilities_)
      if (facility.name == parsed->facility && facility.handle &&
          facility.handle(parsed->command, request, *this))
        return;
    request.respond(Error{"Command " + name + " not found"});
    return;
  }
  if (!request.local) {
    request.respond(Error{"Command " + name + " not allowed by ACL"});
    return;
  }
  if (commands_ && commands_(request, *this)) return;
  request.respond(Error{"Command " + name + " not found"});
}

Builder& Builder::plugin(Facility facility) {
  registrations_.push_back([f = std::move(facility)](App& app) { app.add_facility(f); });
  return *this;
}

Builder& Builder::setup(SetupAction action) {
  registrations_.push_back([a = std::move(action)](App& app) { app.set_setup_action(a); });
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  registrations_.push_back(
      [h = std::move(handler)](App& app) { app.set_window_event_handler(h); });
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  registrations_.push_back([h = std::move(handler)](App& app) { app.set_command_handler(h); });
  return *this;
}

Builder& Builder::on_link(LinkHandler handler) {
  registrations_.push_back([h = std::move(handler)](App& app) { app.set_link_handler(h); });
  return *this;
}

namespace {

struct TerminatingSignal {
  App* app;
  int signo;
};

// Releases what the application keeps outside the process, then ends with
// the signal's usual status.
gboolean terminating_signal_cb(gpointer data) noexcept {
  auto* signal = static_cast<TerminatingSignal*>(data);
  try {
    signal->app->release_kept();
  } catch (...) {
  }
  std::fflush(stdout);
  std::signal(signal->signo, SIG_DFL);
  std::raise(signal->signo);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<App> Builder::build(std::unique_ptr<Description> description) {
  g_set_prgname(description->identity.product_name.c_str());
  g_set_application_name(description->identity.product_name.c_str());
  auto app = std::make_unique<App>(std::move(description));
  for (const auto& registration : registrations_) registration(*app);
  const auto& built = app->description();
  App* handle = app.get();
  ViewSetup view{
      .page_files = &built.page_files,
      .dev_url = built.dev_url,
      .product_name = built.identity.product_name,
      .version = built.identity.version,
      .on_request = [handle](Request request) { handle->handle_request(std::move(request)); },
      .on_link = [handle](std::string_view uri) { return handle->handle_link(uri); },
  };
  app->add_window(std::make_unique<Window>(
      built.window, built.default_window_icon,
      [handle](Window& window, WindowEvent& event) { handle->handle_window_event(window, event); },
      std::move(view)));
  return app;
}

Result<void> Builder::run(std::unique_ptr<Description> description) {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialise GTK: no display"};
  // The application lives until the process ends; its windows' handlers
  // refer to it to the last event.
  App* app = build(std::move(description)).release();

  static TerminatingSignal signals[] = {{app, SIGTERM}, {app, SIGINT}, {app, SIGHUP}};
  for (auto& signal : signals) g_unix_signal_add(signal.signo, terminating_signal_cb, &signal);

  if (auto setup = app->run_setup(); !setup) {
    write_line(stderr, "Failed to setup app: error encountered during setup hook: " +
                           setup.error().text);
    app->release_kept();
    std::exit(1);
  }

  gtk_main();
  app->release_kept();
  std::fflush(stdout);
  std::exit(app->exit_code());
}

}  // namespace brrap
