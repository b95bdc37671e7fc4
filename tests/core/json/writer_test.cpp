#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace uvy::json {
namespace {

using namespace std::string_view_literals;

std::string string_text(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\0"sv, R"("\u0000")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
      {"a/b", R"("a/b")"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},  // é😀 as bytes
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},                          // U+2028 as bytes
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},                              // stray byte
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut-off sequence
  };
  for (const auto& c : cases) EXPECT_EQ(string_text(c.text), c.written) << c.text;
}

TEST(JsonWrite, Numbers) {
  std::string out;
  write_i64(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  write_u64(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  write_i64(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 0");

  struct Case {
    double value;
    std::string_view written;
  };
  const Case doubles[] = {
      {1.0, "1.0"},           {-120.0, "-120.0"},
      {0.1, "0.1"},           {-0.0, "-0.0"},
      {0.0, "0.0"},           {1.5, "1.5"},
      {123.456, "123.456"},   {1e15, "1000000000000000.0"},
      {1e16, "1e16"},         {1.2345678901234567e16, "1.2345678901234568e16"},
      {1e21, "1e21"},         {0.0001, "0.0001"},
      {0.00001, "0.00001"},   {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : doubles) {
    std::string text;
    write_f64(text, c.value);
    EXPECT_EQ(text, c.written) << c.value;
  }

  struct FloatCase {
    float value;
    std::string_view written;
  };
  const FloatCase floats[] = {
      {-120.0f, "-120.0"},
      {0.1f, "0.1"},
      {-3.25f, "-3.25"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {0.00001f, "0.00001"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : floats) {
    std::string text;
    write_f32(text, c.value);
    EXPECT_EQ(text, c.written) << c.value;
  }
}

TEST(JsonWrite, FloatsReadBackExactly) {
  std::mt19937_64 bits(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t raw = bits();
    double value;
    std::memcpy(&value, &raw, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text;
    write_f64(text, value);
    const auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->get<double>(), value) << text;
    EXPECT_TRUE(back->is_number_float()) << text;  // never mistaken for an integer
  }
}

TEST(JsonWrite, ValuesInGivenOrSortedKeyOrder) {
  const auto value = parse(R"({"b":1,"a":{"d":[true,null,-2,0.5],"c":"x"},"é":0,"Z":{}})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_text(*value), R"({"b":1,"a":{"d":[true,null,-2,0.5],"c":"x"},"é":0,"Z":{}})");
  EXPECT_EQ(to_text(*value, KeyOrder::Sorted),
            R"({"Z":{},"a":{"c":"x","d":[true,null,-2,0.5]},"b":1,"é":0})");
  EXPECT_EQ(to_text(*parse(" [ 1.0 , 1e3 , 18446744073709551615 , \"\\u00e9\\/\" ] ")),
            "[1.0,1000.0,18446744073709551615,\"\xC3\xA9/\"]");
}

TEST(JsonWrite, ObjectAndArrayWriters) {
  std::string out;
  ObjectWriter object(out);
  write_i64(object.key("seq"), 1);
  write_string(object.key("na\"me"), "x");
  {
    ArrayWriter array(object.key("list"));
    array.end();
  }
  ArrayWriter array(object.key("items"));
  write_bool(array.item(), false);
  write_null(array.item());
  array.end();
  object.end();
  EXPECT_EQ(out, R"({"seq":1,"na\"me":"x","list":[],"items":[false,null]})");
}

}  // namespace
}  // namespace uvy::json
