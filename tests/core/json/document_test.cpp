#include "core/json/document.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/json/writer.hpp"

namespace uvy::json {
namespace {

// Readable text reads as the strict reader reads it, keys given twice aside.
TEST(JsonDocument, ReadsWhatTheStrictReaderReads) {
  const std::string texts[] = {
      R"( {"a":[1,-2,3.5,1e3,18446744073709551615,-9223372036854775808,18446744073709551616]} )",
      R"({"s":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 ü","t":true,"f":false,"n":null,"o":{},"e":[]})",
      "0",
      "-0",
      "\"x\"",
      "[[]]",
  };
  for (const std::string& text : texts) {
    auto strict = parse(text);
    auto document = parse_document(text);
    ASSERT_TRUE(strict.has_value()) << text;
    ASSERT_TRUE(document.has_value()) << text;
    EXPECT_EQ(document->root, *strict) << text;
    EXPECT_EQ(document->root.type(), strict->type()) << text;
    EXPECT_TRUE(document->repeated.empty());
  }
}

TEST(JsonDocument, RefusesWhatIsNotJson) {
  const std::string texts[] = {
      "",
      " ",
      "{",
      "{\"a\"}",
      "{\"a\":1,}",
      "[1,]",
      "01",
      "1.",
      ".5",
      "1e",
      "+1",
      "tru",
      "nul",
      "{} x",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\t\"",
      "\"\xff\"",
      "'a'",
      std::string("[1]\0", 4),
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(parse_document(text).has_value()) << text;
  }
  EXPECT_TRUE(parse_document(std::string(128, '[') + std::string(128, ']')).has_value());
}

TEST(JsonDocument, KeyGivenTwiceKeepsItsPlaceAndLastValueAndIsRemembered) {
  auto document = parse_document(R"({"a":1,"b":{"x":1,"x":2},"a":{"y":3}})");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(to_text(document->root), R"({"a":{"y":3},"b":{"x":2}})");
  EXPECT_EQ(document->repeated_key(document->root), "a");
  EXPECT_EQ(document->repeated_key(document->root["b"]), "x");
  EXPECT_EQ(document->repeated_key(document->root["a"]), std::nullopt);

  // A large object looks keys up in a table, with the same result.
  std::string large = "{";
  for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  large += "\"k3\":\"last\"}";
  document = parse_document(large);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->root["k3"], "last");
  EXPECT_EQ(document->root.size(), 40u);
  EXPECT_EQ(document->repeated_key(document->root), "k3");
}

TEST(JsonDocument, ANumberBeyondDoubleRangeIsAMarkerNoReadTakes) {
  auto document = parse_document(R"({"n":1e400,"m":[-1e999],"small":1e-400})");
  ASSERT_TRUE(document.has_value());
  EXPECT_TRUE(document->has_out_of_range_number);
  EXPECT_TRUE(holds_out_of_range_number(document->root));
  EXPECT_FALSE(holds_out_of_range_number(document->root["small"]));
  EXPECT_FALSE(get<double>(document->root["n"]).has_value());
  EXPECT_FALSE(get<std::optional<std::string>>(document->root["n"]).has_value());
}

TEST(JsonDocument, RecordRefusesItsOwnRepeatedKeyOnly) {
  static constexpr std::array<Field, 1> kFields = {Field{"id"}};
  const RecordShape kShape{"R", kFields, UnknownFields::Ignore};
  struct Case {
    const char* text;
    bool readable;
  };
  for (const Case c : {Case{R"({"id":"a","x":{"k":1,"k":2}})", true},
                       Case{R"({"x":1e400,"id":"a"})", true}, Case{R"({"id":"a","id":"a"})", false},
                       Case{R"({"id":"a","x":1,"x":2})", false}, Case{R"(["a"])", true}}) {
    auto document = parse_document(c.text);
    ASSERT_TRUE(document.has_value()) << c.text;
    EXPECT_EQ(read_record(*document, document->root, kShape).has_value(), c.readable) << c.text;
  }
}

}  // namespace
}  // namespace uvy::json
