#include "base/quoted_path.hpp"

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
  while (!bytes.empty()) {
    auto decoded = decode_one(bytes);
    if (!decoded) {
      append_hex(out, "\\x%02X", static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
      continue;
    }
    char32_t c = decoded->code_point;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (!g_unichar_isprint(c) || g_unichar_ismark(c))
          append_hex(out, "\\u{%x}", static_cast<unsigned>(c));
        else
          out.append(bytes.substr(0, decoded->length));
    }
    bytes.remove_prefix(decoded->length);
  }
  out += '"';
  return out;
}

}  // namespace brrap
