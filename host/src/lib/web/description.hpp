// The application description: the fixed record of identity, window,
// page files, default icon and grant list that the framework builds an
// application from.
#pragma once

#include <string>
#include <vector>

#include "base/icon.hpp"
#include "web/grants.hpp"
#include "web/page_files.hpp"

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

}  // namespace brrap
