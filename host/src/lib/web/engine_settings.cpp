#include "web/engine_settings.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace brrap {

namespace {

std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

constexpr char kSeparator = ',';

}  // namespace

void set_engine_environment(const EngineSettings& settings, char** argv) {
  const char* marker = settings.environment_marker.c_str();
  if (const char* carried = std::getenv(marker)) {
    // Started again: the variables hold from the start; which were ours is
    // all the marker was for, and no program of ours passes it on.
    std::istringstream names(carried);
    for (std::string name; std::getline(names, name, kSeparator);)
      if (!name.empty()) added().push_back(name);
    unsetenv(marker);
    return;
  }
  std::string names;
  for (const auto& variable : settings.environment)
    if (!std::getenv(variable.name.c_str()) &&
        setenv(variable.name.c_str(), variable.value.c_str(), 0) == 0) {
      added().push_back(variable.name);
      names += variable.name + kSeparator;
    }
  if (names.empty() || !argv || !argv[0] || settings.environment_marker.empty()) return;
  // By the program's own path, not /proc/self/exe, which would become the
  // process's name.
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0 || setenv(marker, names.c_str(), 1) != 0) return;
  self[length] = '\0';
  execv(self, argv);
  unsetenv(marker);
}

std::vector<std::string> engine_only_variables() { return added(); }

}  // namespace brrap
