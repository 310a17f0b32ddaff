// Owning types for the Wayland client library: a display connection that
// disconnects, and protocol objects that each go through the request their
// own protocol names for it (release, destroy), given at the type.
#pragma once

#include <wayland-client.h>

#include <memory>

#include "glue/deleter.hpp"

namespace brrap::wayland {

using DisplayPtr = std::unique_ptr<wl_display, glue::Deleter<wl_display_disconnect>>;

template <typename T, auto release>
using ProxyPtr = std::unique_ptr<T, glue::Deleter<release>>;

}  // namespace brrap::wayland
