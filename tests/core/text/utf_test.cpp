#include "core/text/utf.hpp"

#include <gtest/gtest.h>

namespace uvy::text {
namespace {

TEST(Utf16, LengthCountsAstralCharactersAsTwoUnits) {
  struct Case {
    std::string_view text;
    std::size_t units;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\xC3\xA9", 1, 1},          // é
      {"\xE2\x82\xAC", 1, 1},      // €
      {"\xF0\x9F\x98\x80", 2, 1},  // 😀
      {"a\xF0\x9F\x98\x80"
       "b",
       4, 3},
      {"\xFF", 1, 1},          // stray byte counts as its replacement
      {"\xF0\x9F\x98", 3, 3},  // truncated sequence: each byte stands alone
      {"\xED\xA0\x80", 3, 3},  // encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
    EXPECT_EQ(scalar_count(c.text), c.scalars) << c.text;
  }
}

TEST(Utf16, TruncateStopsOnCharacterBoundary) {
  const std::string_view text =
      "ab\xF0\x9F\x98\x80"
      "c";  // a b 😀 c: 5 units
  EXPECT_EQ(truncate_utf16(text, 0), "");
  EXPECT_EQ(truncate_utf16(text, 2), "ab");
  EXPECT_EQ(truncate_utf16(text, 3), "ab");  // half an astral character is not taken
  EXPECT_EQ(truncate_utf16(text, 4), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_utf16(text, 99), text);
  EXPECT_EQ(truncate_scalars(text, 3), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_scalars(text, 1), "a");
}

TEST(Utf8, ValidationAndEncoding) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  std::string out;
  append_utf8(out, 0x1F600);
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

}  // namespace
}  // namespace uvy::text
