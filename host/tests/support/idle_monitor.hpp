// Our stand-in for the desktop's idle monitor (helpers/test_idle_monitor),
// run on a test's private session bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "idle/idle.hpp"
#include "servers.hpp"

namespace brrap::test {

class IdleMonitorService {
 public:
  // `arguments`: the helper's command line, options and names to own.
  // Returns once it owns every name.
  IdleMonitorService(const SessionBus& bus, std::vector<std::string> arguments);
  void stop() { process_->stop(); }
  // SIGSTOP freezes the service with its names held, so calls reach it and
  // wait; SIGCONT lets it go on.
  void signal(int signo) { process_->signal(signo); }
  // Gives back, or takes again, every name it was started with, and returns
  // once the bus daemon lists the change.
  void release_names();
  void own_names();

 private:
  void await_names(bool listed);

  std::string address_;
  std::vector<std::string> names_;
  TempDir dir_;
  std::optional<ChildProcess> process_;
};

// The bus daemon's ListNames, in the daemon's order.
std::vector<std::string> bus_names(const std::string& address);

// Calls the service's SetIdletime on the object that `name` derives.
void set_idletime(const std::string& address, const std::string& name, std::uint64_t milliseconds);

// The program's idle query as the page meets it a tick later: asked, and
// asked again once what that started (a bus query, a connection to the
// compositor) has finished in this thread's main loop, until nothing more
// is under way; then its answer.
IdleQueryResult settled_idle_time();

}  // namespace brrap::test
