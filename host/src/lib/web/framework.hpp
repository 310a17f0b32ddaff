// Our small webview application framework over GTK and WebKitGTK: the
// windows of a description with their views, the dispatch of the page's
// requests to the program's facilities and commands, a setup action, and
// the event loop, which ends with the status an exit request asks for.
// What the handlers are given of it is the host: its windows, and exit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/ending.hpp"
#include "base/icon.hpp"
#include "base/result.hpp"
#include "web/description_record.hpp"
#include "web/grant_list.hpp"
#include "web/request.hpp"
#include "web/view_setup.hpp"
#include "web/window.hpp"

namespace brrap {

// What handlers may ask of the running application.
class Host {
 public:
  explicit Host(const Icon& default_window_icon) : default_window_icon_(default_window_icon) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Window* window(std::string_view label) const;
  const Icon& default_window_icon() const { return default_window_icon_; }
  // Keeps a resource (the tray icon) until the event loop ends; kept
  // resources are released then, last kept first, so whatever they own
  // outside the process (files) goes with them.
  void keep(std::shared_ptr<void> resource) { kept_.push_back(std::move(resource)); }
  // Asks the event loop to end; running then returns `status`.
  void exit(int status);
  // The status asked for, once asked.
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  friend class Framework;
  void release_kept();

  const Icon& default_window_icon_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::shared_ptr<void>> kept_;
  std::optional<int> exit_status_;
};

// Takes a request whose name is not a host-facility command; false when the
// name is none of its commands (the request is then still unanswered).
using CommandHandler = std::function<bool(Request&)>;
using SetupAction = std::function<Result<void>(Host&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// What the program hands the framework.
struct Handlers {
  GrantList grants;
  CommandHandler commands;
  // Run once, after the windows exist and before the event loop; a failure
  // stops start-up.
  SetupAction setup;
  WindowEventHandler window_events;
  LinkHandler links;
};

// Hands a request to what answers it: a facility command is checked against
// the list before anything else, so one of a facility that does not exist is
// refused alike; every other name goes to `commands`. What neither takes is
// answered here.
void dispatch_request(Request request, const GrantList& grants, const CommandHandler& commands);

// The application built from a description: its host, with the windows and
// their pages, and the dispatch of their requests.
class Framework {
 public:
  // GTK must be initialised.
  Framework(std::unique_ptr<Description> description, Handlers handlers);
  ~Framework();
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  Host& host() { return host_; }
  const Description& description() const { return *description_; }
  // Where the views send the page's requests; tests hand theirs here too.
  void handle_request(Request request);

  // Runs the setup action, then the event loop until an exit is asked for
  // or a terminating signal arrives.
  Ending run();

  struct SignalWatch;

 private:
  std::unique_ptr<Description> description_;
  Handlers handlers_;
  Host host_;
  // The terminating signal that stopped the event loop; 0 while none has.
  int stopped_by_ = 0;
  std::vector<std::unique_ptr<SignalWatch>> signal_watches_;
};

// Initialises GTK, builds the application and runs it, and is done with it
// when the event loop has ended: its windows and views and the handlers go
// before this returns. Fails when the application cannot be built or run; a
// failed setup action is written here and ends with status 1.
Result<Ending> run_application(std::unique_ptr<Description> description, Handlers handlers);

}  // namespace brrap
