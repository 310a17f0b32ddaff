// How a diagnostic line shows what comes from outside: a path, a name the
// page sent, a library's or a peer's message. A path is shown in its quoted
// form, its text between double quotes with escapes for whatever would not
// print as itself; other text as it stands while that is safe to read.
#pragma once

#include <string>
#include <string_view>

namespace brrap {

// Quote and backslash get a backslash; \n \r \t \0 are written so;
// other non-printing characters (line and paragraph separators among them)
// and combining characters as \u{hex}; each byte that is not part of valid
// UTF-8 as \xHH.
// A path is given by its bytes: `quoted_form(path.native())`.
std::string quoted_form(std::string_view bytes);

// The most of a value's bytes that one diagnostic line shows: a page can
// send a name of a mebibyte, and a line that long is no line to read.
inline constexpr std::size_t kShownBytes = 4096;

// A path in a diagnostic line: the quoted form of its first kShownBytes
// (ending on a whole character), followed after the closing quote, when
// that leaves some out, by "… (N bytes in all)".
std::string quoted_for_line(std::string_view bytes);

// Text from outside (a sound name, a peer's error text) in a diagnostic
// line. As it stands when every character of it prints as itself, it fits
// in kShownBytes and it does not begin with a double quote, so that
// ordinary names read as they always did; otherwise `quoted_for_line`, so
// that no text can end the line, move the cursor or pass for a line of
// ours. A shown text that begins with a quote is always the quoted form.
std::string text_for_line(std::string_view bytes);

// Whether the bytes are entirely valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace brrap
