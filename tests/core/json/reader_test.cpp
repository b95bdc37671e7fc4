#include "core/json/reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace uvy::json {
namespace {

using namespace std::string_view_literals;

TEST(JsonParse, OneValueWithOnlyJsonBlanksAround) {
  struct Case {
    std::string_view text;
    std::optional<JsonErrorKind> error;  // none: accepted
  };
  const Case cases[] = {
      {"{\"a\":1}", std::nullopt},
      {" \t\r\n[1, 2]\n\t ", std::nullopt},
      {"\"/\\u00e9\"", std::nullopt},
      {"", JsonErrorKind::Syntax},
      {"  \n", JsonErrorKind::Syntax},
      {"{} {}", JsonErrorKind::TrailingCharacters},
      {"1 2", JsonErrorKind::TrailingCharacters},
      {"[1],", JsonErrorKind::TrailingCharacters},
      {"true x", JsonErrorKind::TrailingCharacters},
      {"{}\0"sv, JsonErrorKind::TrailingCharacters},
      {"[1\0]"sv, JsonErrorKind::Syntax},
      {"\"a\0\""sv, JsonErrorKind::Syntax},
      {"\f{}", JsonErrorKind::Syntax},            // form feed is not a JSON blank
      {"\xC2\xA0{}", JsonErrorKind::Syntax},      // nor is a no-break space
      {"\xEF\xBB\xBF{}", JsonErrorKind::Syntax},  // byte-order mark
      {"/* c */ {}", JsonErrorKind::Syntax},
      {"{\"a\":1,}", JsonErrorKind::Syntax},
      {"[1,]", JsonErrorKind::Syntax},
      {"'a'", JsonErrorKind::Syntax},
      {"NaN", JsonErrorKind::Syntax},
      {"1e400", JsonErrorKind::Syntax},        // beyond a double
      {"\"\xFF\"", JsonErrorKind::Syntax},     // not UTF-8
      {"\"\\ud800\"", JsonErrorKind::Syntax},  // lone surrogate
      {"\"a\x01\"", JsonErrorKind::Syntax},    // raw control character
      {"{\"a\" 1}", JsonErrorKind::Syntax},
  };
  for (const auto& c : cases) {
    const auto result = parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << c.text << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().kind, *c.error) << c.text << ": " << result.error().message;
    }
  }
}

TEST(JsonParse, KeyGivenTwiceAnywhereIsRefused) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string wide_duplicate = wide + "\"k3\":0}";
  const std::string wide_unique = wide + "\"last\":0}";

  const std::string_view refused[] = {
      R"({"a":1,"a":1})",       R"({"a":1,"b":2,"a":"x"})",
      R"({"x":{"b":1,"b":2}})", R"([0,{"k":[],"k":null}])",
      R"({"a":1,"\u0061":2})",  // equal once the escape is read
      wide_duplicate,
  };
  for (const auto text : refused) {
    const auto result = parse(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().kind, JsonErrorKind::DuplicateKey) << text;
  }
  EXPECT_EQ(parse(R"({"a":1,"a":2})").error().message, "duplicate key `a`");

  // The same name in different objects is not a duplicate.
  const std::string_view accepted[] = {
      R"([{"a":1},{"a":2}])",
      R"({"a":{"a":1}})",
      R"({"a":1,"A":2})",
      wide_unique,
  };
  for (const auto text : accepted) EXPECT_TRUE(parse(text).has_value()) << text;
}

TEST(JsonParse, KeepsKeyOrderAndNumberKinds) {
  const auto value = parse(R"({"z":1,"a":-1,"m":1.0,"e":1e3,"big":18446744073709551616})");
  ASSERT_TRUE(value.has_value());
  std::string keys;
  for (const auto& [key, member] : value->items()) keys += key + ",";
  EXPECT_EQ(keys, "z,a,m,e,big,");
  EXPECT_TRUE((*value)["z"].is_number_unsigned());
  EXPECT_TRUE((*value)["a"].is_number_integer());
  EXPECT_TRUE((*value)["m"].is_number_float());
  EXPECT_TRUE((*value)["e"].is_number_float());
  EXPECT_TRUE((*value)["big"].is_number_float());
}

TEST(JsonParse, NestingLimit) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse(nested(kMaxDepth)).has_value());
  const auto too_deep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind, JsonErrorKind::TooDeep);
  EXPECT_FALSE(parse(std::string(100000, '[')).has_value());
}

// Each column: the result of reading the text as that type; none means refused with `kind`.
TEST(JsonGet, IntegersOnlyFromIntegerTextsInRange) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> as_i64;
    std::optional<std::uint64_t> as_u64;
    std::optional<std::uint8_t> as_u8;
  };
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"-0", 0, 0, 0},
      {"255", 255, 255, 255},
      {"256", 256, 256, std::nullopt},
      {"-1", -1, std::nullopt, std::nullopt},
      {"9223372036854775807", kI64Max, 9223372036854775807u, std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
      {"18446744073709551615", std::nullopt, kU64Max, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", kI64Min, std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"1E0", std::nullopt, std::nullopt, std::nullopt},
      {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    const auto i64 = get<std::int64_t>(*value);
    const auto u64 = get<std::uint64_t>(*value);
    const auto u8 = get<std::uint8_t>(*value);
    EXPECT_EQ(i64 ? std::optional(*i64) : std::nullopt, c.as_i64) << c.text;
    EXPECT_EQ(u64 ? std::optional(*u64) : std::nullopt, c.as_u64) << c.text;
    EXPECT_EQ(u8 ? std::optional(*u8) : std::nullopt, c.as_u8) << c.text;
  }
  EXPECT_EQ(get<std::uint16_t>(*parse("65535")), 65535);
  EXPECT_FALSE(get<std::uint16_t>(*parse("65536")).has_value());
  EXPECT_EQ(get<std::uint32_t>(*parse("4294967295")), 4294967295u);
  EXPECT_FALSE(get<std::uint32_t>(*parse("4294967296")).has_value());
}

TEST(JsonGet, ErrorKindsAndTexts) {
  struct Case {
    std::string_view text;
    JsonError error;
  };
  const Case cases[] = {
      {"300", {JsonErrorKind::InvalidValue, "invalid value: integer `300`, expected u8"}},
      {"-3", {JsonErrorKind::InvalidValue, "invalid value: integer `-3`, expected u8"}},
      {"1.0", {JsonErrorKind::InvalidType, "invalid type: floating point `1.0`, expected u8"}},
      {"\"x\"", {JsonErrorKind::InvalidType, "invalid type: string \"x\", expected u8"}},
      {"null", {JsonErrorKind::InvalidType, "invalid type: null, expected u8"}},
      {"{}", {JsonErrorKind::InvalidType, "invalid type: map, expected u8"}},
      {"[]", {JsonErrorKind::InvalidType, "invalid type: sequence, expected u8"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get<std::uint8_t>(*parse(c.text)).error(), c.error) << c.text;
  }
  EXPECT_EQ(get<bool>(*parse("1")).error().message,
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(get<std::string>(*parse("false")).error().message,
            "invalid type: boolean `false`, expected a string");
}

TEST(JsonGet, OtherTypesAndNull) {
  EXPECT_EQ(get<bool>(*parse("true")), true);
  EXPECT_EQ(get<std::string>(*parse(R"("a\"b")")), "a\"b");
  EXPECT_EQ(get<double>(*parse("2")), 2.0);  // a float field takes an integer text
  EXPECT_EQ(get<double>(*parse("-1.5")), -1.5);
  EXPECT_FALSE(get<double>(*parse("\"1\"")).has_value());

  EXPECT_EQ(get<std::optional<std::string>>(*parse("null")).value(), std::nullopt);
  EXPECT_EQ(get<std::optional<std::string>>(*parse("\"x\"")).value(), "x");
  EXPECT_EQ(get<std::optional<std::int64_t>>(*parse("1.5")).error().kind,
            JsonErrorKind::InvalidType);
  EXPECT_FALSE(get<std::string>(*parse("null")).has_value());
}

// id: required text; count: required u32; note: optional text; on: bool, defaulted.
constexpr Field kSampleFields[] = {
    {"id"},
    {"count"},
    {"note", FieldRule::Optional},
    {"on", FieldRule::Defaulted},
};
constexpr RecordShape kSample{"Sample", kSampleFields, UnknownFields::Refuse};
constexpr RecordShape kSampleLoose{"Sample", kSampleFields, UnknownFields::Ignore};

struct Sample {
  std::string id;
  std::uint32_t count;
  std::optional<std::string> note;
  bool on;
  bool operator==(const Sample&) const = default;
};

Result<Sample> read_sample(std::string_view text, const RecordShape& shape) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  auto record = read_record(*value, shape);
  if (!record) return std::unexpected(record.error());
  auto id = record->get<std::string>(0);
  if (!id) return std::unexpected(id.error());
  auto count = record->get<std::uint32_t>(1);
  if (!count) return std::unexpected(count.error());
  auto note = record->get<std::optional<std::string>>(2);
  if (!note) return std::unexpected(note.error());
  auto on = record->get_or<bool>(3, true);
  if (!on) return std::unexpected(on.error());
  return Sample{*id, *count, *note, *on};
}

TEST(JsonRecord, ObjectAndArrayForms) {
  struct Case {
    std::string_view text;
    const RecordShape* shape;
    std::variant<Sample, JsonError> expected;
  };
  const Case cases[] = {
      {R"({"id":"a","count":2,"note":"n","on":false})", &kSample, Sample{"a", 2, "n", false}},
      {R"({"on":false,"count":2,"id":"a"})", &kSample, Sample{"a", 2, std::nullopt, false}},
      {R"({"id":"a","count":2,"note":null})", &kSample, Sample{"a", 2, std::nullopt, true}},
      {R"({"id":"a"})", &kSample, JsonError{JsonErrorKind::MissingField, "missing field `count`"}},
      {R"({"id":"a","count":2,"x":1})", &kSample,
       JsonError{JsonErrorKind::UnknownField,
                 "unknown field `x`, expected one of `id`, `count`, `note`, `on`"}},
      {R"({"id":"a","count":2,"x":{"y":[1]}})", &kSampleLoose, Sample{"a", 2, std::nullopt, true}},
      {R"({"id":null,"count":2})", &kSample,
       JsonError{JsonErrorKind::InvalidType, "invalid type: null, expected a string"}},
      {R"({"id":"a","count":2,"on":null})", &kSample,
       JsonError{JsonErrorKind::InvalidType, "invalid type: null, expected a boolean"}},
      {R"({"id":"a","count":2,"count":3})", &kSample,
       JsonError{JsonErrorKind::DuplicateKey, "duplicate key `count`"}},
      {R"(["a",2,"n",false])", &kSample, Sample{"a", 2, "n", false}},
      {R"(["a",2,null])", &kSample, Sample{"a", 2, std::nullopt, true}},
      {R"(["a",2])", &kSample,
       JsonError{JsonErrorKind::InvalidLength,
                 "invalid length 2, expected struct Sample with 3 elements"}},
      {R"(["a",2,null,true,1])", &kSampleLoose,
       JsonError{JsonErrorKind::InvalidLength,
                 "invalid length 5, expected struct Sample with 4 elements"}},
      {R"([])", &kSample,
       JsonError{JsonErrorKind::InvalidLength,
                 "invalid length 0, expected struct Sample with 3 elements"}},
      {R"(["a",2.0,null])", &kSample,
       JsonError{JsonErrorKind::InvalidType, "invalid type: floating point `2.0`, expected u32"}},
      {R"("a")", &kSample,
       JsonError{JsonErrorKind::InvalidType, "invalid type: string \"a\", expected struct Sample"}},
  };
  for (const auto& c : cases) {
    const auto result = read_sample(c.text, *c.shape);
    if (const auto* sample = std::get_if<Sample>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message;
      EXPECT_EQ(*result, *sample) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), std::get<JsonError>(c.expected)) << c.text;
    }
  }
}

TEST(JsonRecord, AbsentFieldReadWithoutDefaultIsMissing) {
  const auto value = parse(R"({"id":"a","count":1})");
  const auto record = read_record(*value, kSample);
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->has(3));
  EXPECT_EQ(record->get<bool>(3).error(),
            (JsonError{JsonErrorKind::MissingField, "missing field `on`"}));
}

}  // namespace
}  // namespace uvy::json
