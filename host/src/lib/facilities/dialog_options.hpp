// The open dialog's options as the page sends them, checked before any
// of them reaches GTK's chooser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "web/request.hpp"

namespace brrap {

// The open dialog's options, as the page's dialog API sends them.
struct OpenOptions {
  std::optional<std::string> title;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  bool can_create_directories = false;
};

// The `options` argument of `request`, or its "invalid args" text. A
// filter's extensions are letters and digits only: GTK matches a filter's
// patterns by backtracking, and one "*" in an extension already let a
// folder's file names hold the GUI thread for minutes.
Result<OpenOptions> read_open_options(const Request& request);

// The chooser's pattern for an extension that `read_open_options` took:
// "*." and each ASCII letter in both cases, since GTK 3's patterns tell
// letter case apart and files from other systems often come as LOUD.WAV.
std::string any_case_pattern(const std::string& extension);

}  // namespace brrap
