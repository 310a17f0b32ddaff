#include "facilities.hpp"

namespace brrap {

namespace {

// A facility whose commands the page is not granted, or that the program
// does not implement: every request answers "not found".
Facility facility(std::string name, Json options = Json::object()) {
  return Facility{.name = std::move(name), .options = std::move(options), .handle = nullptr};
}

}  // namespace

std::vector<Facility> host_facilities() {
  return {
      facility("shell"),
      facility("notification"),
      facility("process"),
      facility("autostart", {{"args", {"--minimized"}}}),
      facility("store"),
      facility("dialog"),
      facility("opener", {{"intercept_links", true}}),
  };
}

}  // namespace brrap
