// The quoted form in which diagnostic lines show a path: its text between
// double quotes, with escapes for whatever would not print as itself.
#pragma once

#include <string>
#include <string_view>

namespace brrap {

// Quote and backslash get a backslash; \n \r \t \0 are written so;
// other non-printing and combining characters as \u{hex}; each byte
// that is not part of valid UTF-8 as \xHH.
// A path is given by its bytes: `quoted_form(path.native())`.
std::string quoted_form(std::string_view bytes);

// Whether the bytes are entirely valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace brrap
