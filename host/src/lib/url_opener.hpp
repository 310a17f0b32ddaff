// Outward links open with the desktop's default handler, never in the view;
// and the opener facility's commands.
#pragma once

#include <string_view>

#include "framework.hpp"
#include "result.hpp"

namespace brrap {

// An address with one of the schemes the opener is allowed to hand on.
bool is_outward_link(std::string_view uri);

// Hands an outward link to the desktop's default handler for its scheme;
// any other address is refused.
Result<void> open_with_desktop(std::string_view uri);

// "open_url" with the argument `url`; false for the opener commands the
// program does not implement.
bool handle_opener_command(std::string_view command, Request& request, App& app);

}  // namespace brrap
