#include "app/tray.hpp"

#include <cstdio>

#include "app/main_window.hpp"
#include "base/diagnostics.hpp"
#include "web/window.hpp"

namespace brrap {

Result<void> build_tray(App& app) {
  TrayMenuItem quit{.id = "quit", .label = "Quit", .enabled = true, .accelerator = std::nullopt};
  TrayMenuItem show{.id = "show", .label = "Show", .enabled = true, .accelerator = std::nullopt};
  auto icon = TrayIcon::build(
      app.default_window_icon(), TrayMenu{show, quit},
      [&app](std::string_view id) { on_menu_event(app, id); },
      [&app](const TrayEvent& event) { on_tray_event(app, event); });
  if (!icon) return icon.error();
  app.keep(std::shared_ptr<TrayIcon>(std::move(icon).value()));
  return {};
}

void on_menu_event(App& app, std::string_view item_id) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "show") {
    if (auto* window = app.get_window("main")) apply_show_sequence(*window);
  }
}

void on_tray_event(App& app, const TrayEvent& event) {
  if (event.kind != TrayEvent::Kind::Click || event.button != TrayEvent::Button::Left) return;
  write_line(stdout, "Tray Left Clicked");
  auto* window = app.get_window("main");
  if (!window) return;
  if (window->is_visible()) {
    write_line(stdout, "Hiding window");
    window->hide();
  } else {
    write_line(stdout, "Showing window");
    apply_show_sequence(*window);
  }
}

}  // namespace brrap
