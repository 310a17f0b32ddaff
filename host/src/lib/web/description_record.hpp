// The application description: the fixed record of identity, window, page
// files, default icon and engine settings that the framework builds an
// application from.
#pragma once

#include <string>

#include "base/icon.hpp"
#include "web/engine_settings.hpp"
#include "web/page_files.hpp"

namespace brrap {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The package's one-line summary; descriptive only.
  std::string summary;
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
  // The page files are served under "<scheme>://localhost".
  std::string page_scheme;
  // Vite's address, when the page comes from its development server instead
  // of the page files; empty otherwise.
  std::string dev_url;
  // Whether a WebDriver client may take over the view (end-to-end tests).
  bool automation = false;
  // The program's choice of every engine setting.
  EngineSettings engine;
};

}  // namespace brrap
