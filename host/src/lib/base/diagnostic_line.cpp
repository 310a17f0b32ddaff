#include "base/diagnostic_line.hpp"

#include <glib.h>

#include <cstdio>
#include <optional>

namespace brrap {

namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// One well-formed UTF-8 sequence at the start of `bytes`, as GLib reads it:
// no overlong forms, no surrogates, nothing past U+10FFFF. GLib refuses a
// NUL byte, which is a character of its own here.
std::optional<Decoded> decode_one(std::string_view bytes) {
  if (bytes[0] == '\0') return Decoded{0, 1};
  gunichar c = g_utf8_get_char_validated(bytes.data(), static_cast<gssize>(bytes.size()));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return std::nullopt;
  return Decoded{c, static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(bytes[0])])};
}

void append_hex(std::string& out, const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// Whether a character shows on a terminal as itself, taking no more room
// than it looks. Line and paragraph separators print, in GLib's view, but
// editors and log viewers begin a new line at them.
bool prints_as_itself(char32_t c) {
  if (!g_unichar_isprint(c) || g_unichar_ismark(c)) return false;
  auto type = g_unichar_type(c);
  return type != G_UNICODE_LINE_SEPARATOR && type != G_UNICODE_PARAGRAPH_SEPARATOR;
}

// Appends the quoted form's inside for `bytes` until at least `limit` of
// them are taken; returns how many were.
std::size_t append_quoted(std::string& out, std::string_view bytes, std::size_t limit) {
  std::size_t taken = 0;
  while (taken < bytes.size() && taken < limit) {
    auto rest = bytes.substr(taken);
    auto decoded = decode_one(rest);
    if (!decoded) {
      append_hex(out, "\\x%02X", static_cast<unsigned char>(rest[0]));
      taken += 1;
      continue;
    }
    char32_t c = decoded->code_point;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (!prints_as_itself(c))
          append_hex(out, "\\u{%x}", static_cast<unsigned>(c));
        else
          out.append(rest.substr(0, decoded->length));
    }
    taken += decoded->length;
  }
  return taken;
}

bool prints_plainly(std::string_view bytes) {
  while (!bytes.empty()) {
    auto decoded = decode_one(bytes);
    if (!decoded || !prints_as_itself(decoded->code_point)) return false;
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    auto decoded = decode_one(bytes);
    if (!decoded) return false;
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

std::string quoted_form(std::string_view bytes) {
  std::string out = "\"";
  append_quoted(out, bytes, bytes.size());
  out += '"';
  return out;
}

std::string quoted_for_line(std::string_view bytes) {
  std::string out = "\"";
  std::size_t taken = append_quoted(out, bytes, kShownBytes);
  out += '"';
  if (taken < bytes.size()) out += "… (" + std::to_string(bytes.size()) + " bytes in all)";
  return out;
}

std::string text_for_line(std::string_view bytes) {
  if (bytes.size() <= kShownBytes && !bytes.starts_with('"') && prints_plainly(bytes))
    return std::string(bytes);
  return quoted_for_line(bytes);
}

}  // namespace brrap
