// The desktop's side of the tray, for tests: our own StatusNotifierWatcher on
// a private session bus, and a client of the menu that a registered tray
// item exports (com.canonical.dbusmenu), to read it and click its items as a
// tray would.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "glue/glib.hpp"
#include "servers.hpp"

namespace brrap::test {

struct TrayItem {
  std::string bus_name;
  std::string path;
};

// How a watcher names an item in its RegisteredStatusNotifierItems.
enum class ItemListing {
  // ":1.25@/org/ayatana/NotificationItem/tray_icon", as GNOME Shell's
  // AppIndicator extension lists it.
  name_at_path,
  // ":1.25/org/ayatana/NotificationItem/tray_icon".
  name_path,
};

// For GoogleTest's messages and test names.
inline std::string name_of(ItemListing listing) {
  return listing == ItemListing::name_at_path ? "NameAtPath" : "NamePath";
}
inline void PrintTo(ItemListing listing, std::ostream* out) { *out << name_of(listing); }

// test_status_notifier_watcher on `bus`, ready when constructed.
class TestWatcher {
 public:
  // The first `lost` registrations are acknowledged and forgotten.
  TestWatcher(const SessionBus& bus, const std::filesystem::path& log_dir, int lost = 0,
              ItemListing listing = ItemListing::name_at_path);
  // Until the destructor or `stop` ends it.
  void stop() { process_.stop(); }
  // The first item that has registered.
  std::optional<TrayItem> wait_for_item(std::chrono::milliseconds timeout = 40s);
  // Every registration so far, in order; an item that registers again is
  // listed again.
  std::vector<TrayItem> items() const;
  // How often the listing of registered items has been read.
  int listings() const;

 private:
  ChildProcess process_;
};

struct MenuEntry {
  int id;
  std::string label;
};

class TrayItemClient {
 public:
  TrayItemClient(const SessionBus& bus, TrayItem item);

  // A string property of org.kde.StatusNotifierItem (IconName, Menu, ...);
  // empty when it cannot be read.
  std::string property(const char* name);
  // The top level of the item's menu, in display order (GetLayout).
  std::vector<MenuEntry> menu();
  // Sends the "clicked" event to the entry with this label; false when
  // there is none or the call fails.
  bool click(const std::string& label);

 private:
  glib::RefPtr<GDBusConnection> connection_;
  TrayItem item_;
};

}  // namespace brrap::test
