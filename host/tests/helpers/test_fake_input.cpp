// Moves the pointer of a KWin seat through KWin's fake-input protocol, as a
// person's hand on the mouse would: the compositor's idle notifications
// take it for user activity.
//
//   WAYLAND_DISPLAY=SOCKET test_fake_input
//
// KWin serves the protocol to any client only with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in its environment. Ends with status
// 0 once KWin has handled the motion, 1 when it cannot be asked.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>

#include "glue/wayland.hpp"
#include "kde-fake-input-client.h"

namespace {

using namespace brrap;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) noexcept {
  auto* input = static_cast<org_kde_kwin_fake_input**>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !*input)
    *input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) noexcept {}

}  // namespace

int main() {
  wayland::DisplayPtr display(wl_display_connect(nullptr));
  if (!display) {
    std::fprintf(stderr, "test_fake_input: cannot connect to the compositor\n");
    return 1;
  }
  org_kde_kwin_fake_input* bound = nullptr;
  static const wl_registry_listener listener{on_global, on_global_remove};
  wayland::ProxyPtr<wl_registry, wl_registry_destroy> registry(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), &listener, &bound);
  if (wl_display_roundtrip(display.get()) < 0 || !bound) {
    std::fprintf(stderr, "test_fake_input: the compositor offers no fake input\n");
    return 1;
  }
  wayland::ProxyPtr<org_kde_kwin_fake_input, org_kde_kwin_fake_input_destroy> input(bound);
  org_kde_kwin_fake_input_authenticate(input.get(), "Brrap tests", "input as a person's");
  org_kde_kwin_fake_input_pointer_motion(input.get(), wl_fixed_from_int(3), wl_fixed_from_int(3));
  if (wl_display_roundtrip(display.get()) < 0) {
    std::fprintf(stderr, "test_fake_input: the compositor refused the motion\n");
    return 1;
  }
  return 0;
}
