/*
 * Puts the menu in the tray and acts on its clicks, which reach on_menu_event as the item ids set
 * in build_tray.
 */
#include "app/tray.hpp"

#include <memory>

#include "app/main_window.hpp"
#include "tray/tray_indicator.hpp"

namespace brrap {

Result<void> build_tray(Host& host) {
  TrayMenuItem quit{.id = "quit", .label = "Quit", .enabled = true, .accelerator = std::nullopt};
  TrayMenuItem show{.id = "show", .label = "Show", .enabled = true, .accelerator = std::nullopt};
  auto indicator = TrayIndicator::build(host.default_window_icon(), TrayMenu{show, quit},
                                        [&host](std::string_view id) { on_menu_event(host, id); });
  if (!indicator) return indicator.error();
  // The callback holds a reference to the host, and the indicator would end with this function if
  // the host did not keep it.
  host.keep(std::shared_ptr<TrayIndicator>(std::move(indicator).value()));
  return {};
}

void on_menu_event(Host& host, std::string_view item_id) {
  if (item_id == "quit") {
    host.exit(0);
  } else if (item_id == "show") {
    if (auto* window = host.window("main")) apply_show_sequence(*window);
  }
}

}  // namespace brrap
