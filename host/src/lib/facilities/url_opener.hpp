// Outward links open with the desktop's default handler, never in the view;
// and the opener facility's commands.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "web/request.hpp"

namespace brrap {

// An address with one of the schemes the opener is allowed to hand on.
bool is_outward_link(std::string_view uri);

// Hands an outward link to the desktop's default handler for its scheme;
// any other address is refused.
Result<void> open_with_desktop(std::string_view uri);

// The view's link handler: takes an outward link, which then opens on the
// desktop, whether or not the desktop manages to; any other link is left to
// the view.
bool open_outward_link(std::string_view uri);

// "open_url" with the argument `url`.
void opener_open_url(Request& request);

}  // namespace brrap
