// The application description: the fixed record of identity, window,
// page files, default icon and grant list that the host is built from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "grants.hpp"
#include "page_files.hpp"

namespace brrap {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
};

struct WindowDefinition {
  std::string label;
  std::string content;  // a page file
  std::string title;
  int width;
  int height;
  bool resizable;
  bool visible;
  bool decorations;
  bool focus;
};

struct Icon {
  std::span<const unsigned char> rgba;
  int width;
  int height;
};

struct Description {
  Identity identity;
  WindowDefinition window;
  PageFiles page_files;
  Icon default_window_icon;
  GrantList grants;
  // Packaging only; at run time the host uses the default window icon.
  std::vector<std::string> bundle_icons;
  // During development the page comes from Vite instead of the embedded files.
  std::string dev_url;
};

// The single function that produces the description.
std::unique_ptr<Description> generate_description();

using DescriptionFactory = std::function<std::unique_ptr<Description>()>;

// Runs the factory on a thread of its own with an 8 MiB stack and waits for
// it. Ends the process when the thread cannot be created or the factory
// fails (status 101), as nothing else has started yet.
std::unique_ptr<Description> build_description_on_thread(const DescriptionFactory& factory);

}  // namespace brrap
