// The tray indicator on Linux: a desktop status indicator through the
// ayatana-appindicator3 library or, failing that, the older appindicator3,
// loaded when the indicator is built. The indicator shows a GTK menu, which it
// exports over the session bus (com.canonical.dbusmenu) to whatever tray the
// desktop runs (org.kde.StatusNotifierWatcher).
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/icon.hpp"
#include "base/result.hpp"

namespace brrap {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  // In GTK's accelerator syntax, e.g. "<Control>q".
  std::optional<std::string> accelerator;
};

// Items in display order.
using TrayMenu = std::vector<TrayMenuItem>;

// An indicator reports menu activations only, no clicks on the icon itself.
using MenuEventHandler = std::function<void(std::string_view item_id)>;

// Tried in this order.
inline constexpr std::array<const char*, 4> kIndicatorLibraries = {
    "libayatana-appindicator3.so.1",
    "libappindicator3.so.1",
    "libayatana-appindicator3.so",
    "libappindicator3.so",
};

// How long after the desktop's tray appears the indicator asks whether the
// tray lists it, and makes it again if not: registration takes well under a
// second on an idle machine and a few on a loaded one.
inline constexpr std::chrono::seconds kRegistrationCheckDelay{5};

class IndicatorLibrary;

// Loads the first of `names` that the dynamic loader can open. The failure
// names the libraries and gives the loader's reason for each, one a line.
Result<std::shared_ptr<IndicatorLibrary>> load_indicator_library(
    std::span<const char* const> names = kIndicatorLibraries);

class TrayIndicator {
 public:
  // The image is written as a PNG into a private directory of its own
  // (mode 0700, under the user's runtime directory), where the desktop's
  // tray reads it; the directory goes with the icon.
  static Result<std::unique_ptr<TrayIndicator>> build(const Icon& image, const TrayMenu& menu,
                                                      MenuEventHandler on_menu_event);
  ~TrayIndicator();
  TrayIndicator(const TrayIndicator&) = delete;
  TrayIndicator& operator=(const TrayIndicator&) = delete;

  struct Parts;

 private:
  explicit TrayIndicator(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace brrap
