// Our small webview application framework over GTK and WebKitGTK: an
// application builder with managed state, host facilities, a setup action,
// a window-event handler, the page command handler and the link handler;
// and the running application handle, which dispatches the page's requests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/result.hpp"
#include "web/description.hpp"
#include "web/request.hpp"
#include "web/web_view.hpp"
#include "web/window.hpp"

namespace brrap {

class App;

// Takes a request whose name is not a host-facility command; false when the
// name is none of its commands (the request is then still unanswered).
using CommandHandler = std::function<bool(Request&, App&)>;

// A host facility as the page reaches it: "plugin:" + name + "|" + command.
struct Facility {
  std::string name;
  // Answers `command` of this facility, or returns false when the facility
  // does not implement it.
  std::function<bool(std::string_view command, Request&, App&)> handle;
};

using SetupAction = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&, App&)>;

class App {
 public:
  explicit App(std::unique_ptr<Description> description);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  template <typename T>
  T& state() const {
    return *std::static_pointer_cast<T>(states_.at(std::type_index(typeid(T))));
  }
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
  }

  // Ends the event loop; the process then exits with `code`.
  void exit(int code);
  // Keeps a resource (the tray icon) until the process ends. Kept resources
  // are released, last kept first, when the event loop ends and when a
  // terminating signal arrives, so whatever they own outside the process
  // (files) goes with them.
  void keep(std::shared_ptr<void> resource) { kept_.push_back(std::move(resource)); }
  void release_kept();
  Window* get_window(std::string_view label) const;
  const Icon& default_window_icon() const { return description_->default_window_icon; }
  const Description& description() const { return *description_; }

  // Framework internals, used while building and running.
  void add_facility(Facility facility) { facilities_.push_back(std::move(facility)); }
  void add_window(std::unique_ptr<Window> window);
  void handle_window_event(Window& window, WindowEvent& event);
  void handle_request(Request request);
  void set_window_event_handler(WindowEventHandler handler) { window_events_ = std::move(handler); }
  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }
  void set_setup_action(SetupAction action) { setup_ = std::move(action); }
  void set_link_handler(LinkHandler handler) { links_ = std::move(handler); }
  bool handle_link(std::string_view uri) { return links_ && links_(uri); }
  Result<void> run_setup();
  int exit_code() const { return exit_code_; }

 private:
  std::unique_ptr<Description> description_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<Facility> facilities_;
  std::vector<std::unique_ptr<Window>> windows_;
  WindowEventHandler window_events_;
  CommandHandler commands_;
  SetupAction setup_;
  LinkHandler links_;
  std::vector<std::shared_ptr<void>> kept_;
  int exit_code_ = 0;
};

class Builder {
 public:
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    registrations_.push_back([value](App& app) { app.manage(value); });
    return *this;
  }
  Builder& plugin(Facility facility);
  Builder& setup(SetupAction action);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_link(LinkHandler handler);

  // Creates the windows, loads the page, runs the setup action and
  // dispatches events until an exit is requested; then ends the process
  // with the requested code. Returns only when the application cannot be
  // built or run.
  Result<void> run(std::unique_ptr<Description> description);

  // The application with its registrations and windows, before the setup
  // action and the event loop: what `run` starts from, and what a test
  // drives on its own main loop. GTK must be initialised.
  std::unique_ptr<App> build(std::unique_ptr<Description> description);

 private:
  std::vector<std::function<void(App&)>> registrations_;
};

}  // namespace brrap
