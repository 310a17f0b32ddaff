/*
 * Plays the desktop's side of a tray icon in tests. TestWatcher runs a helper process as the
 * status notifier watcher and learns what happened from the lines it prints, while TrayItemClient
 * takes one registered item and talks to it over its own D-Bus connection. Reading the menu first
 * asks the item where its menu lives, and a click looks the label up in a freshly read menu.
 */
#include "status_notifier.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace brrap::test {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

}  // namespace

TestWatcher::TestWatcher(const SessionBus& bus, const std::filesystem::path& log_dir, int lost,
                         ItemListing listing)
    : process_({std::string(BRRAP_TEST_HELPERS_DIR) + "/test_status_notifier_watcher",
                std::to_string(lost), listing == ItemListing::name_at_path ? "at" : "path"},
               {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", std::nullopt}}, log_dir) {
  // The wait also ends when the helper exits, hence the second check. The newline in "ready\n"
  // keeps a half-written line from counting.
  if (!wait_until([&] { return process_.out().starts_with("ready\n") || !process_.running(); }, 20s) ||
      !process_.running())
    throw std::runtime_error("the status notifier watcher did not start: " + process_.err());
}

// Answers the first item registered, or nullopt when the time runs out.
std::optional<TrayItem> TestWatcher::wait_for_item(std::chrono::milliseconds timeout) {
  std::optional<TrayItem> item;
  wait_until(
      [&] {
        auto registered = items();
        if (!registered.empty()) item = registered.front();
        return item.has_value();
      },
      timeout);
  return item;
}

// Parses the whole output anew on each call, so the items come in the order printed, repeats
// included.
std::vector<TrayItem> TestWatcher::items() const {
  std::vector<TrayItem> registered;
  // The other lines ("ready", "listed") are one word each.
  for (const auto& line : lines_of(process_.out())) {
    std::istringstream words(line);
    TrayItem found;
    if (words >> found.bus_name >> found.path) registered.push_back(found);
  }
  return registered;
}

int TestWatcher::listings() const {
  auto lines = lines_of(process_.out());
  return static_cast<int>(std::count(lines.begin(), lines.end(), "listed"));
}

// Connects to the given bus by address, not to the one in this process's environment. The message
// bus flag makes GDBus say Hello, without which the bus would not route calls to the item's name.
TrayItemClient::TrayItemClient(const SessionBus& bus, TrayItem item) : item_(std::move(item)) {
  glib::Error error;
  connection_ = glib::take_ref(g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection_) throw std::runtime_error("cannot connect to the bus: " + error.message());
}

// Empty when the call fails or the value is neither a string nor an object path; menu() relies on
// the latter for "Menu".
std::string TrayItemClient::property(const char* name) {
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), item_.bus_name.c_str(), item_.path.c_str(), "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", kItemInterface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      20000, nullptr, nullptr));
  if (!reply) return {};
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  glib::VariantPtr value(boxed);
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value.get(), nullptr);
  return {};
}

std::vector<MenuEntry> TrayItemClient::menu() {
  auto menu_path = property("Menu");
  if (menu_path.empty()) return {};
  // Asks from the root (0) to any depth (-1), with an empty list meaning all properties. The reply
  // is a revision and the root node, itself an id, its properties and its children.
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), item_.bus_name.c_str(), menu_path.c_str(), kMenuInterface, "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr));
  if (!reply) return {};
  glib::VariantPtr layout(g_variant_get_child_value(reply.get(), 1));
  glib::VariantPtr children(g_variant_get_child_value(layout.get(), 2));
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    // Each child comes boxed in a variant. Just the root's direct children become entries; deeper
    // levels are not walked.
    glib::VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    glib::VariantPtr child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    glib::VariantPtr properties(g_variant_get_child_value(child.get(), 1));
    const gchar* label = nullptr;
    // "&s" lends a pointer into `properties`, valid while that lives. An entry without a label,
    // such as a separator, is kept with an empty one, so positions match the menu.
    if (g_variant_lookup(properties.get(), "label", "&s", &label))
      entries.push_back({id, label});
    else
      entries.push_back({id, ""});
  }
  return entries;
}

// The first entry with this label is clicked. True means that the item answered the event, not
// that its action has finished; an absent label or a failed call gives false.
bool TrayItemClient::click(const std::string& label) {
  for (const auto& entry : menu()) {
    if (entry.label != label) continue;
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), item_.bus_name.c_str(), property("Menu").c_str(), kMenuInterface, "Event",
        g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr));
    return reply != nullptr;
  }
  return false;
}

}  // namespace brrap::test
