// The quoted form in which diagnostic lines show paths, for any bytes.
#include <gtest/gtest.h>

#include <string>

#include "base/quoted_path.hpp"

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
      {"caf\xc3\xa9.mp3", "\"caf\xc3\xa9.mp3\""},                // é, precomposed: printable
      {"cafe\xcc\x81.mp3", R"("cafe\u{301}.mp3")"},              // combining acute accent
      {"\xe2\x80\x8b", R"("\u{200b}")"},                         // zero-width space
      {"m\xc3\xbasica/\xf0\x9f\x8e\xb5", "\"m\xc3\xbasica/\xf0\x9f\x8e\xb5\""},  // ú and 🎵
      {"bad\xff.mp3", R"("bad\xFF.mp3")"},
      {"\xc3", R"("\xC3")"},                                     // a sequence cut short
      {"\xe2\x82x", R"("\xE2\x82x")"},
      {"\xc0\xaf", R"("\xC0\xAF")"},                             // overlong "/"
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},                     // a surrogate
      {"\xf4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},             // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_form(c.bytes), c.quoted) << c.quoted;
}

TEST(QuotedForm, ValidUtf8IsToldFromInvalid) {
  EXPECT_TRUE(is_valid_utf8("/home/\xc3\xa9/host"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("/home/\xe9/host"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
}

}  // namespace
}  // namespace brrap
