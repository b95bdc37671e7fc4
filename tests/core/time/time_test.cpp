#include "core/time/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

namespace uvy {
namespace {

using namespace std::string_view_literals;

constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

TEST(Rfc3339, FormatsAndClampsToTheFourDigitYears) {
  struct Case {
    std::int64_t ms;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-86400000, "1969-12-31T00:00:00.000Z"},
      {-86400001, "1969-12-30T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1700000000123, "2023-11-14T22:13:20.123Z"},
      {1709208000000, "2024-02-29T12:00:00.000Z"},
      {-2203891200000, "1900-03-01T00:00:00.000Z"},
      {-62135596800000, "0001-01-01T00:00:00.000Z"},
      {-62162035200000, "0000-03-01T00:00:00.000Z"},  // day after 29 February of the year 0
      {kRfc3339MinMs, "0000-01-01T00:00:00.000Z"},
      {kRfc3339MinMs - 1, "0000-01-01T00:00:00.000Z"},
      {kI64Min, "0000-01-01T00:00:00.000Z"},
      {kRfc3339MaxMs, "9999-12-31T23:59:59.999Z"},
      {kRfc3339MaxMs + 1, "9999-12-31T23:59:59.999Z"},
      {kI64Max, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_ms(c.ms), c.text) << c.ms;
}

TEST(Rfc3339, ParseAccepts) {
  struct Case {
    std::string_view text;
    std::int64_t ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"2024-01-01T00:00:00Z", 1704067200000},
      {"2024-01-01T00:00:00z", 1704067200000},
      {"2024-01-01T01:00:00+01:00", 1704067200000},
      {"2024-01-01T00:00:00-00:30", 1704067200000 + 1800000},
      {"2024-01-01T00:00:00+23:59", 1704067200000 - 86340000},
      {"2024-01-01T00:00:00.5Z", 1704067200500},
      {"2024-01-01T00:00:00.12Z", 1704067200120},
      {"2024-01-01T00:00:00.123Z", 1704067200123},
      {"2024-01-01T00:00:00.123456789Z", 1704067200123},  // cut, not rounded
      {"2024-01-01T00:00:00.999999999Z", 1704067200999},
      {"2024-01-01T00:00:00.000+00:00", 1704067200000},
      {"0000-01-01T00:00:00Z", kRfc3339MinMs},
      {"0000-01-01T00:00:00+01:00", kRfc3339MinMs - 3600000},  // before the written range
      {"9999-12-31T23:59:59.999Z", kRfc3339MaxMs},
      {"9999-12-31T23:59:59.999-23:59", kRfc3339MaxMs + 86340000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(Rfc3339, ParseRefuses) {
  const std::string_view refused[] = {
      "",
      "2024-01-01T00:00:0Z",   // 19 bytes
      "2024-01-01T00:00:00",   // no zone
      "2024-01-01t00:00:00Z",  // lower-case separator
      "2024-01-01 00:00:00Z",  // blank separator
      "2024/01/01T00:00:00Z",
      "2024-01-01T00-00:00Z",
      "2023-02-29T12:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // century, not a leap year
      "2024-04-31T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-13-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-32T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-12-31T23:59:60Z",   // leap second
      "2024-01-01T00:00:00.Z",  // empty fraction
      "2024-01-01T00:00:00.1234567890Z",
      "2024-01-01T00:00:00,5Z",
      "2024-01-01T00:00:00Z ",  // trailing blank
      " 2024-01-01T00:00:00Z",
      "2024-01-01T00:00:00ZZ",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00+00:60",
      "2024-01-01T00:00:00+0100",
      "2024-01-01T00:00:00+01:00:00",
      "2024-01-01T00:00:00+1:00Z",
      "2024-01-01T00:00:00 +01:00",
      "+024-01-01T00:00:00Z",  // sign in a digit field
      "-024-01-01T00:00:00Z",
      "2024-+1-01T00:00:00Z",
      "2024-01-01T00:00:00+-1:00",
      "2024-01- 1T00:00:00Z",
      "20240-01-01T00:00:00Z",
      "2024-01-01T00:00:00.5",
      "2024-01-01T00:00:00\0"sv,
      "2024-01-01T00:00:00Z\0"sv,
  };
  for (const auto text : refused) EXPECT_EQ(parse_rfc3339_ms(text), std::nullopt) << text;
}

TEST(Rfc3339, AnyByteAtAnyPositionNeverBreaksTheParser) {
  const std::string valid = "2024-06-30T12:34:56.789+05:30";
  ASSERT_TRUE(parse_rfc3339_ms(valid).has_value());
  for (std::size_t pos = 0; pos < valid.size(); ++pos) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = valid;
      text[pos] = static_cast<char>(byte);
      const auto result = parse_rfc3339_ms(text);
      if (byte >= 0x80) {
        EXPECT_EQ(result, std::nullopt) << pos << " " << byte;
      }
    }
    EXPECT_EQ(parse_rfc3339_ms(std::string_view(valid).substr(0, pos)), std::nullopt);
  }
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 40, '\0');
    for (auto& c : text) c = static_cast<char>(random());
    (void)parse_rfc3339_ms(text);
  }
}

TEST(Rfc3339, FormattedTextsParseBack) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<std::int64_t> in_range(kRfc3339MinMs, kRfc3339MaxMs);
  std::vector<std::int64_t> values = {kRfc3339MinMs, kRfc3339MaxMs, -1, 0, 1, 951782400000};
  for (int i = 0; i < 100000; ++i) values.push_back(in_range(random));
  for (const auto ms : values) {
    const std::string text = format_rfc3339_ms(ms);
    ASSERT_EQ(text.size(), 24u);
    ASSERT_EQ(parse_rfc3339_ms(text), ms) << text;
  }
}

TEST(Rfc3339, DaysFromCivil) {
  struct Case {
    std::int64_t year, month, day, days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},         {1969, 12, 31, -1},    {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {1600, 2, 29, -135081},  {0, 1, 1, -719528},    {0, 2, 29, -719469},  {-1, 12, 31, -719529},
      {9999, 12, 31, 2932896}, {2024, 12, 31, 20088},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(Rfc3339, DigitsField) {
  struct Case {
    std::string_view text;
    std::size_t first, end;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"2024", 0, 4, 2024},
      {"x0012y", 1, 5, 12},
      {"2024", 2, 2, std::nullopt},  // empty
      {"2024", 3, 2, std::nullopt},  // reversed
      {"2024", 2, 5, std::nullopt},  // past the end
      {"+12", 0, 3, std::nullopt},
      {"-12", 0, 3, std::nullopt},
      {" 12", 0, 3, std::nullopt},
      {"1\xC3\xA9", 0, 2, std::nullopt},  // ends inside é
      {"\xC3\xA9"
       "1",
       1, 3, std::nullopt},              // starts inside é
      {"\xD9\xA3", 0, 2, std::nullopt},  // Arabic-Indic digit three
      {"9223372036854775807", 0, 19, kI64Max},
      {"9223372036854775808", 0, 19, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_digits_field(c.text, c.first, c.end), c.value)
        << c.text << " " << c.first << ".." << c.end;
  }
}

TEST(WallClock, SharedClockAnswersTheSystemClock) {
  const auto clock = clock_function();
  const std::int64_t before = clock_now_ms();
  const std::int64_t read = clock();
  const std::int64_t after = clock_now_ms();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
  EXPECT_GT(read, 1577836800000);  // after 2020
}

}  // namespace
}  // namespace uvy
