// Outward links open with the desktop's default handler, never in the view.
#pragma once

#include <string_view>

#include "result.hpp"

namespace brrap {

// An address with one of the schemes the opener is allowed to hand on.
bool is_outward_link(std::string_view uri);

Result<void> open_with_desktop(std::string_view uri);

}  // namespace brrap
