#include "web/engine_settings.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace brrap {

namespace {

std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

constexpr char kSeparator = ',';

bool is_engine_variable(const EngineSettings& settings, const std::string& name) {
  for (const auto& variable : settings.environment)
    if (variable.name == name) return true;
  return false;
}

// The marker as the program writes it for its own start again: the process
// (which exec keeps), then the names. Anything else is the user's or an
// inherited text, which must neither stand for our start again nor strip a
// variable the user's programs need.
std::string marker_text(const std::string& names) { return std::to_string(getpid()) + ':' + names; }

std::optional<std::vector<std::string>> names_we_added(const EngineSettings& settings, const char* carried) {
  const std::string text(carried);
  const auto colon = text.find(':');
  if (colon == std::string::npos || text.substr(0, colon) != std::to_string(getpid())) return std::nullopt;
  std::vector<std::string> names;
  std::istringstream list(text.substr(colon + 1));
  for (std::string name; std::getline(list, name, kSeparator);) {
    if (name.empty()) continue;
    if (!is_engine_variable(settings, name)) return std::nullopt;
    names.push_back(name);
  }
  return names;
}

// exec of /proc/self/exe names the process "exe"; the name it had is the
// one ps, top and the desktop's process list show.
void keep_process_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  prctl(PR_SET_NAME, slash ? slash + 1 : path, 0, 0, 0);
}

}  // namespace

void set_engine_environment(const EngineSettings& settings, char** argv) {
  const char* marker = settings.environment_marker.c_str();
  if (const char* carried = settings.environment_marker.empty() ? nullptr : std::getenv(marker)) {
    auto ours = names_we_added(settings, carried);
    // No program of ours passes it on, whoever set it.
    unsetenv(marker);
    if (ours) {
      // Started again: the variables hold from the start; which were ours
      // is all the marker was for.
      added() = std::move(*ours);
      if (argv && argv[0]) keep_process_name(argv[0]);
      return;
    }
  }
  std::string names;
  for (const auto& variable : settings.environment)
    if (!std::getenv(variable.name.c_str()) &&
        setenv(variable.name.c_str(), variable.value.c_str(), 0) == 0) {
      added().push_back(variable.name);
      names += variable.name + kSeparator;
    }
  if (names.empty() || !argv || !argv[0] || settings.environment_marker.empty()) return;
  if (setenv(marker, marker_text(names).c_str(), 1) != 0) return;
  // The running image itself, through the kernel's link to it: the link's
  // text is only a name, which after an upgrade or removal ("… (deleted)")
  // may be another file's, or anyone's.
  execv("/proc/self/exe", argv);
  unsetenv(marker);
}

std::vector<std::string> engine_only_variables() { return added(); }

}  // namespace brrap
