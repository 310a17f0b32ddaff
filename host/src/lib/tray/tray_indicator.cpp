#include "tray/tray_indicator.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "glue/dl.hpp"
#include "glue/gio.hpp"
#include "glue/glib.hpp"
#include "glue/gtk.hpp"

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
                                      AppIndicatorCategory category,
                                      const gchar* icon_theme_path);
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

// Where the desktop's tray reads the icon image from: private to us, and
// gone when the icon goes.
class IconDirectory {
 public:
  static Result<IconDirectory> create() {
    std::string pattern = std::string(g_get_user_runtime_dir()) + "/brrap-tray-XXXXXX";
    // mkdtemp makes the directory with mode 0700.
    if (!mkdtemp(pattern.data()))
      return Error{"failed to create the tray icon directory " + pattern + ": " +
                   std::generic_category().message(errno)};
    return IconDirectory(pattern);
  }
  IconDirectory(IconDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  IconDirectory& operator=(IconDirectory&&) = delete;
  ~IconDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit IconDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

struct MenuItemContext {
  TrayIcon::Parts* parts;
  std::string id;
};

}  // namespace

struct TrayIcon::Parts {
  // Declared in the order of need; destroyed in reverse, so the indicator
  // goes before the menu it shows and the library it comes from.
  std::shared_ptr<IndicatorLibrary> library;
  // Flushed when the icon goes, so the reply to the menu click that quits
  // reaches the tray.
  gio::FlushedConnectionPtr bus;
  IconDirectory directory;
  std::filesystem::path image;
  MenuEventHandler on_menu_event;
  // An indicator reports no clicks on the icon itself, only menu
  // activations; this stays for trays that do.
  TrayEventHandler on_tray_event;
  std::vector<std::unique_ptr<MenuItemContext>> items;
  gtk::WidgetPtr<GtkMenu> menu;
  std::unique_ptr<appindicator::AppIndicator, glib::ObjectUnref> indicator;
};

Result<std::shared_ptr<IndicatorLibrary>> load_indicator_library(
    std::span<const char* const> names) {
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
  return Error{"Failed to load ayatana-appindicator3 or appindicator3 dynamic library" + reasons};
}

namespace {

void menu_item_activate_cb(GtkMenuItem*, gpointer data) noexcept {
  auto* item = static_cast<MenuItemContext*>(data);
  try {
    if (item->parts->on_menu_event) item->parts->on_menu_event(item->id);
  } catch (...) {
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

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(const Icon& image, const TrayMenu& menu,
                                                  MenuEventHandler on_menu_event,
                                                  TrayEventHandler on_tray_event) {
  auto library = load_indicator_library();
  if (!library) return library.error();
  auto directory = IconDirectory::create();
  if (!directory) return directory.error();

  auto parts = std::make_unique<Parts>(Parts{
      .library = std::move(library).value(),
      // Held from before the indicator exists: an indicator that has to
      // open the bus itself now and then fails to register.
      .bus = gio::FlushedConnectionPtr(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)),
      .directory = std::move(directory).value(),
      .image = {},
      .on_menu_event = std::move(on_menu_event),
      .on_tray_event = std::move(on_tray_event),
      .items = {},
      .menu = gtk::own(GTK_MENU(gtk_menu_new())),
      .indicator = nullptr,
  });

  parts->image = parts->directory.path() / "icon.png";
  glib::Error error;
  if (!gdk_pixbuf_save(gtk::icon_pixbuf(image).get(), parts->image.c_str(), "png", error.out(),
                       nullptr))
    return Error{"failed to write the tray icon " + parts->image.string() + ": " +
                 error.message()};

  for (const auto& item : menu) {
    auto* widget = create_menu_item(item);
    auto& context = parts->items.emplace_back(
        std::make_unique<MenuItemContext>(MenuItemContext{parts.get(), item.id}));
    g_signal_connect(widget, "activate", G_CALLBACK(menu_item_activate_cb), context.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu.get()), widget);
  }

  const auto& api = *parts->library;
  // Named by its full path, with no theme directory: given one, the
  // library's fallback icon (for a desktop without a tray watcher) reads
  // past the end of GTK's icon search path.
  parts->indicator.reset(api.new_with_path("tray-icon", parts->image.c_str(),
                                           appindicator::APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           nullptr));
  if (!parts->indicator) return Error{"failed to create the tray indicator"};
  api.set_status(parts->indicator.get(), appindicator::APP_INDICATOR_STATUS_ACTIVE);
  api.set_menu(parts->indicator.get(), parts->menu.get());
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(parts)));
}

TrayIcon::TrayIcon(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

TrayIcon::~TrayIcon() = default;


}  // namespace brrap
