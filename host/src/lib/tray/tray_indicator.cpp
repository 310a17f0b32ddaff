#include "tray/tray_indicator.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <filesystem>

#include "base/diagnostics.hpp"
#include "glue/dl.hpp"
#include "glue/gio.hpp"
#include "glue/glib.hpp"
#include "glue/gtk.hpp"
#include "tray/icon_directory.hpp"

namespace brrap {

// The few parts of the indicator library's public C interface that we use;
// the library ships no headers at run time, so they are declared here as it
// documents them.
namespace appindicator {

struct AppIndicator;

enum AppIndicatorCategory {
  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
  APP_INDICATOR_CATEGORY_COMMUNICATIONS,
  APP_INDICATOR_CATEGORY_SYSTEM_SERVICES,
  APP_INDICATOR_CATEGORY_HARDWARE,
  APP_INDICATOR_CATEGORY_OTHER,
};

enum AppIndicatorStatus {
  APP_INDICATOR_STATUS_PASSIVE,
  APP_INDICATOR_STATUS_ACTIVE,
  APP_INDICATOR_STATUS_ATTENTION,
};

using NewWithPath = AppIndicator* (*)(const gchar* id, const gchar* icon_name,
                                      AppIndicatorCategory category, const gchar* icon_theme_path);
using SetStatus = void (*)(AppIndicator* self, AppIndicatorStatus status);
using SetMenu = void (*)(AppIndicator* self, GtkMenu* menu);

}  // namespace appindicator

class IndicatorLibrary {
 public:
  dl::LibraryPtr handle;
  appindicator::NewWithPath new_with_path = nullptr;
  appindicator::SetStatus set_status = nullptr;
  appindicator::SetMenu set_menu = nullptr;
};

namespace {

template <typename F>
bool find_symbol(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  return function != nullptr;
}

struct MenuItemContext {
  TrayIndicator::Parts* parts;
  std::string id;
};

}  // namespace

struct TrayIndicator::Parts {
  // Declared in the order of need; destroyed in reverse, so the indicator
  // goes before the menu it shows and the library it comes from.
  std::shared_ptr<IndicatorLibrary> library;
  // Flushed when the icon goes, so the reply to the menu click that quits
  // reaches the tray.
  gio::FlushedConnectionPtr bus;
  IconDirectory directory;
  std::filesystem::path image;
  MenuEventHandler on_menu_event;
  std::vector<std::unique_ptr<MenuItemContext>> items;
  gtk::WidgetPtr<GtkMenu> menu;
  std::unique_ptr<appindicator::AppIndicator, glib::ObjectUnref> indicator;
  // The library can start watching for the tray before it holds its bus
  // connection; when that callback wins, the item never registers. So while
  // a tray watcher is on the bus, it is asked a while after each making of
  // the indicator whether it lists our item, and the indicator is made
  // again if not.
  bool watcher_present = false;
  int remakes = 0;
  int made = 0;
  gio::CancellablePtr listing_query;
  glib::SourceId registration_check;
  gio::NameWatch watcher;
};

Result<std::shared_ptr<IndicatorLibrary>> load_indicator_library(std::span<const char* const> names) {
  std::string reasons;
  for (const char* name : names) {
    // Never unloaded: the library registers GObject types that outlive any
    // handle of ours.
    dl::LibraryPtr handle(dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle) {
      reasons += std::string("\n") + dlerror();
      continue;
    }
    auto library = std::make_shared<IndicatorLibrary>();
    if (find_symbol(handle.get(), "app_indicator_new_with_path", library->new_with_path) &&
        find_symbol(handle.get(), "app_indicator_set_status", library->set_status) &&
        find_symbol(handle.get(), "app_indicator_set_menu", library->set_menu)) {
      library->handle = std::move(handle);
      return library;
    }
    reasons += std::string("\n") + dlerror();
  }
  return Failure{"Failed to load ayatana-appindicator3 or appindicator3 dynamic library" + reasons};
}

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Per appearance of the watcher: a tray that names its items in a way we do
// not recognise sees the icon made again a few times, not forever.
constexpr int kMostRemakes = 3;

Result<void> make_indicator(TrayIndicator::Parts& parts) {
  const auto& api = *parts.library;
  parts.indicator.reset();
  // An indicator that lost the race is kept alive by the library itself,
  // still exported under its id's object path: a new one needs an id of
  // its own.
  std::string id = parts.made == 0 ? "tray-icon" : "tray-icon-" + std::to_string(parts.made);
  ++parts.made;
  // Named by its full path, with no theme directory: given one, the
  // library's fallback icon (for a desktop without a tray watcher) reads
  // past the end of GTK's icon search path.
  parts.indicator.reset(api.new_with_path(id.c_str(), parts.image.c_str(),
                                          appindicator::APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          nullptr));
  if (!parts.indicator) return Failure{"failed to create the tray indicator"};
  api.set_status(parts.indicator.get(), appindicator::APP_INDICATOR_STATUS_ACTIVE);
  api.set_menu(parts.indicator.get(), parts.menu.get());
  return {};
}

// Watchers list an item by its connection's name: alone, followed by its
// object path, or joined to the path by "@" as GNOME Shell's AppIndicator
// extension does (":1.25@/org/ayatana/NotificationItem/tray_icon").
bool lists_item(GVariant* reply, std::string_view unique_name) {
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  glib::VariantPtr items(boxed);
  if (!g_variant_is_of_type(items.get(), G_VARIANT_TYPE_STRING_ARRAY)) return false;
  for (gsize i = 0; i < g_variant_n_children(items.get()); ++i) {
    glib::VariantPtr item(g_variant_get_child_value(items.get(), i));
    std::string_view entry = g_variant_get_string(item.get(), nullptr);
    if (!entry.starts_with(unique_name)) continue;
    if (entry.size() == unique_name.size()) return true;
    if (char next = entry[unique_name.size()]; next == '/' || next == '@') return true;
  }
  return false;
}

void schedule_registration_check(TrayIndicator::Parts& parts);

void registered_items_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  glib::Error error;
  glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // Cancelled when the icon went: the parts are gone too.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* parts = static_cast<TrayIndicator::Parts*>(data);
  try {
    parts->listing_query.reset();
    // A watcher that cannot say is left alone.
    if (!reply || !parts->watcher_present) return;
    if (lists_item(reply.get(), g_dbus_connection_get_unique_name(parts->bus.get()))) return;
    if (parts->remakes >= kMostRemakes) return;
    ++parts->remakes;
    if (make_indicator(*parts)) schedule_registration_check(*parts);
  } catch (...) {
    report_caught("checking that the tray lists the indicator");
  }
}

gboolean registration_check_cb(gpointer data) noexcept {
  auto* parts = static_cast<TrayIndicator::Parts*>(data);
  parts->registration_check.forget();
  if (!parts->watcher_present) return G_SOURCE_REMOVE;
  parts->listing_query = gio::CancellablePtr(g_cancellable_new());
  g_dbus_connection_call(
      parts->bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, parts->listing_query.get(), registered_items_cb, parts);
  return G_SOURCE_REMOVE;
}

void schedule_registration_check(TrayIndicator::Parts& parts) {
  parts.registration_check = glib::SourceId(g_timeout_add_seconds(
      static_cast<guint>(kRegistrationCheckDelay.count()), registration_check_cb, &parts));
}

// Also when a watcher appears or restarts later: the library registers with
// it on its own then, and the check only makes sure.
void watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
  auto* parts = static_cast<TrayIndicator::Parts*>(data);
  parts->watcher_present = true;
  parts->remakes = 0;
  schedule_registration_check(*parts);
}

void watcher_vanished_cb(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto* parts = static_cast<TrayIndicator::Parts*>(data);
  parts->watcher_present = false;
  parts->registration_check.reset();
  parts->listing_query.reset();
}

void menu_item_activate_cb(GtkMenuItem*, gpointer data) noexcept {
  auto* item = static_cast<MenuItemContext*>(data);
  try {
    if (item->parts->on_menu_event) item->parts->on_menu_event(item->id);
  } catch (...) {
    report_caught("the tray menu's handler");
  }
}

GtkWidget* create_menu_item(const TrayMenuItem& item) {
  auto* widget = gtk_menu_item_new_with_label(item.label.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(item.accelerator->c_str(), &key, &modifiers);
    if (auto* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
  }
  gtk_widget_show(widget);
  return widget;
}

}  // namespace

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::build(const Icon& image, const TrayMenu& menu,
                                                            MenuEventHandler on_menu_event) {
  auto library = load_indicator_library();
  if (!library) return library.error();
  auto directory = IconDirectory::create(g_get_user_runtime_dir());
  if (!directory) return directory.error();

  auto parts = std::make_unique<Parts>(Parts{
      .library = std::move(library).value(),
      // Held from before the indicator exists: an indicator that has to
      // open the bus itself now and then fails to register.
      .bus = gio::FlushedConnectionPtr(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)),
      .directory = std::move(directory).value(),
      .image = {},
      .on_menu_event = std::move(on_menu_event),
      .items = {},
      .menu = gtk::own(GTK_MENU(gtk_menu_new())),
      .indicator = nullptr,
      .watcher_present = false,
      .remakes = 0,
      .made = 0,
      .listing_query = nullptr,
      .registration_check = {},
      .watcher = {},
  });

  parts->image = parts->directory.path() / "icon.png";
  glib::Error error;
  // The tray scales the picture to the size its panel asks for: from the
  // largest one, so that it is never blurred by scaling up.
  if (!gdk_pixbuf_save(gtk::icon_sizes(image).back().get(), parts->image.c_str(), "png", error.out(),
                       nullptr))
    return Failure{"failed to write the tray icon " + parts->image.string() + ": " + error.message()};

  for (const auto& item : menu) {
    auto* widget = create_menu_item(item);
    auto& context = parts->items.emplace_back(
        std::make_unique<MenuItemContext>(MenuItemContext{parts.get(), item.id}));
    g_signal_connect(widget, "activate", G_CALLBACK(menu_item_activate_cb), context.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu.get()), widget);
  }

  if (auto made = make_indicator(*parts); !made) return made.error();
  if (parts->bus)
    parts->watcher = gio::NameWatch(
        g_bus_watch_name_on_connection(parts->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       watcher_appeared_cb, watcher_vanished_cb, parts.get(), nullptr));
  return std::unique_ptr<TrayIndicator>(new TrayIndicator(std::move(parts)));
}

TrayIndicator::TrayIndicator(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

TrayIndicator::~TrayIndicator() = default;

}  // namespace brrap
