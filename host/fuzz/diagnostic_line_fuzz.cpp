// Any bytes as a path: the quoted form is valid UTF-8 between two double
// quotes, holds no raw control character and no bare quote, and its
// escapes give back exactly the bytes it was made from.
// The same bytes as outside text in a diagnostic line, as they come and
// repeated past the shown bound: one line of valid UTF-8 with no control
// character, either the text as it stands or a quoted form that gives back
// the text or the start of it, followed by the count of the whole.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostic_line.hpp"

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<unsigned> hex(std::string_view digits, bool upper_only) {
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (char d : digits) {
    unsigned v;
    if (d >= '0' && d <= '9')
      v = d - '0';
    else if (d >= 'A' && d <= 'F' && upper_only)
      v = d - 'A' + 10;
    else if (d >= 'a' && d <= 'f' && !upper_only)
      v = d - 'a' + 10;
    else
      return std::nullopt;
    value = value * 16 + v;
  }
  return value;
}

// The inside of a quoted form back to bytes; nothing for a malformed one.
std::optional<std::string> unquote(std::string_view inside) {
  std::string out;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == inside.size()) return std::nullopt;
    switch (inside[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        // Only bytes that are not valid UTF-8 are written so.
        auto byte = hex(inside.substr(i + 1, 2), true);
        if (!byte || *byte < 0x80) return std::nullopt;
        out += static_cast<char>(*byte);
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= inside.size() || inside[i + 1] != '{') return std::nullopt;
        auto close = inside.find('}', i + 2);
        if (close == std::string_view::npos) return std::nullopt;
        auto code_point = hex(inside.substr(i + 2, close - i - 2), false);
        if (!code_point || *code_point > 0x10FFFF || (*code_point >= 0xD800 && *code_point <= 0xDFFF))
          return std::nullopt;
        append_utf8(out, *code_point);
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// C0 controls, DEL and the C1 controls, which a terminal acts on.
bool has_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

// Checks what `text_for_line` (`plain_allowed`) or `quoted_for_line` shows.
void check_line_form(std::string_view bytes, const std::string& shown, bool plain_allowed) {
  if (!brrap::is_valid_utf8(shown) || has_raw_control(shown)) std::abort();
  if (!shown.starts_with('"')) {
    if (!plain_allowed || shown != bytes || bytes.size() > brrap::kShownBytes) std::abort();
    return;
  }
  std::string_view rest = std::string_view(shown).substr(1);
  // The closing quote is the first quote without a backslash before it.
  std::size_t close = 0;
  while (close < rest.size() && rest[close] != '"') close += rest[close] == '\\' ? 2 : 1;
  if (close >= rest.size()) std::abort();
  auto back = unquote(rest.substr(0, close));
  if (!back || !bytes.starts_with(*back)) std::abort();
  auto marker = rest.substr(close + 1);
  if (*back == bytes) {
    if (!marker.empty()) std::abort();
    return;
  }
  // Cut on a whole character, just past the bound.
  if (back->size() < brrap::kShownBytes || back->size() > brrap::kShownBytes + 3) std::abort();
  if (marker != "… (" + std::to_string(bytes.size()) + " bytes in all)") std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string quoted = brrap::quoted_form(bytes);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  if (!brrap::is_valid_utf8(quoted)) std::abort();
  if (has_raw_control(quoted)) std::abort();
  auto back = unquote(std::string_view(quoted).substr(1, quoted.size() - 2));
  if (!back || *back != bytes) std::abort();

  check_line_form(bytes, brrap::text_for_line(bytes), true);
  check_line_form(bytes, brrap::quoted_for_line(bytes), false);
  if (!bytes.empty()) {
    std::string long_text;
    while (long_text.size() <= brrap::kShownBytes) long_text += bytes;
    check_line_form(long_text, brrap::text_for_line(long_text), true);
  }
  return 0;
}
