// How a diagnostic line shows a path or text from outside, for any bytes.
#include <gtest/gtest.h>

#include <string>

#include "base/diagnostic_line.hpp"

namespace brrap {
namespace {

struct Case {
  std::string bytes;
  std::string quoted;
};

TEST(QuotedForm, EscapesWhatWouldNotPrintAsItself) {
  const Case cases[] = {
      {"/usr/lib/Brrap/brrap.mp3", R"("/usr/lib/Brrap/brrap.mp3")"},
      {"", R"("")"},
      {R"(/a "b".mp3)", R"("/a \"b\".mp3")"},
      {R"(C:\x)", R"("C:\\x")"},
      {"it's", R"("it's")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"caf\xc3\xa9.mp3", "\"caf\xc3\xa9.mp3\""},    // é, precomposed: printable
      {"cafe\xcc\x81.mp3", R"("cafe\u{301}.mp3")"},  // combining acute accent
      {"\xe2\x80\x8b", R"("\u{200b}")"},             // zero-width space
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u{2028}b\u{2029}")"},                          // line, paragraph separators
      {"\x1b[31mred\xc2\x9b", R"("\u{1b}[31mred\u{9b}")"},  // terminal escapes, C0 and C1
      {"m\xc3\xbasica/\xf0\x9f\x8e\xb5", "\"m\xc3\xbasica/\xf0\x9f\x8e\xb5\""},  // ú and 🎵
      {"bad\xff.mp3", R"("bad\xFF.mp3")"},
      {"\xc3", R"("\xC3")"},  // a sequence cut short
      {"\xe2\x82x", R"("\xE2\x82x")"},
      {"\xc0\xaf", R"("\xC0\xAF")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},          // a surrogate
      {"\xf4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_form(c.bytes), c.quoted) << c.quoted;
}

// What a diagnostic line shows of outside text: ordinary text as it stands,
// anything that could break, colour or forge a line in quoted form, and a
// long value cut short with a marker after its closing quote.
TEST(QuotedForm, LinesShowOutsideTextAsOneReadableLine) {
  const std::string long_name(1 << 20, 'x');
  const std::string at_limit(kShownBytes, 'y');
  // An "é" across the limit is kept whole, not cut in two.
  const std::string across = std::string(kShownBytes - 1, 'z') + "\xc3\xa9tail";
  const Case cases[] = {
      {"brrap.mp3", "brrap.mp3"},
      {"/no/such/\"x\".mp3", "/no/such/\"x\".mp3"},
      {"caf\xc3\xa9 it's \\ ok", "caf\xc3\xa9 it's \\ ok"},
      {"", ""},
      {at_limit, at_limit},
      {"evil\nFAKE: Idle time available again\n\x1b[31mRED\x1b[0m\r\x07"
       "bell",
       R"("evil\nFAKE: Idle time available again\n\u{1b}[31mRED\u{1b}[0m\r\u{7}bell")"},
      // Else a plain text could pass for the quoted form of another.
      {R"("brrap.mp3")", R"("\"brrap.mp3\"")"},
      {"bad\xff", R"("bad\xFF")"},
      {long_name, "\"" + std::string(kShownBytes, 'x') + "\"… (1048576 bytes in all)"},
      {at_limit + "+", "\"" + at_limit + "\"… (4097 bytes in all)"},
      {across, "\"" + across.substr(0, kShownBytes + 1) + "\"… (" + std::to_string(across.size()) +
                   " bytes in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    EXPECT_EQ(text_for_line(c.bytes), c.quoted);
  }
  // A path is always quoted, and cut the same way.
  EXPECT_EQ(quoted_for_line("/x.mp3"), R"("/x.mp3")");
  EXPECT_EQ(quoted_for_line(long_name), text_for_line(long_name));
  // Escapes may make the shown part longer, never without bound.
  EXPECT_LT(quoted_for_line(std::string(1 << 20, '\x01')).size(), 8 * kShownBytes);
}

TEST(QuotedForm, ValidUtf8IsToldFromInvalid) {
  EXPECT_TRUE(is_valid_utf8("/home/\xc3\xa9/host"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("/home/\xe9/host"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
}

}  // namespace
}  // namespace brrap
