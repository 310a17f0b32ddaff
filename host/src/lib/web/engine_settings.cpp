#include "web/engine_settings.hpp"

#include <cstdlib>

namespace brrap {

namespace {

std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_engine_environment(const EngineSettings& settings) {
  for (const auto& variable : settings.environment)
    if (!std::getenv(variable.name.c_str()) &&
        setenv(variable.name.c_str(), variable.value.c_str(), 0) == 0)
      added().push_back(variable.name);
}

std::vector<std::string> engine_only_variables() { return added(); }

}  // namespace brrap
