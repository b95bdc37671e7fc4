#include <gtest/gtest.h>

#include "app/api/app_api_client.hpp"
#include "core/time/time.hpp"

namespace uvy::app {
namespace {

TEST(ServerTimeFromDate, ReadsOnlyTheHttpDateForm) {
  const std::int64_t nov_1994 = *parse_rfc3339_ms("1994-11-06T08:49:37Z");
  struct Case {
    std::string_view value;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov_1994},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", nov_1994},  // the week day is not checked
      {"Thu, 29 Feb 2024 23:59:59 GMT", *parse_rfc3339_ms("2024-02-29T23:59:59Z")},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
      {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},  // double blank: an empty piece
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun; 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Apr 2024 08:49:37 GMT", std::nullopt},  // April has 30 days
      {"Sun, 06 Nov 1994 8:49:37. GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 06 Nov 94XX 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37\tGMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\x7f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_time_from_date(c.value), c.ms) << c.value;
}

TEST(DecimalHeaderValue, StopsAtFifteenDigits) {
  EXPECT_EQ(decimal_header_value(0), "0");
  EXPECT_EQ(decimal_header_value(999999999999999), "999999999999999");
  EXPECT_EQ(decimal_header_value(1000000000000000), std::nullopt);
  EXPECT_EQ(decimal_header_value(UINT64_MAX), std::nullopt);
}

TEST(PositionOfText, FindsTheFirstExactEntry) {
  const std::string_view list[] = {"Jan", "Feb", "jan", "Feb"};
  EXPECT_EQ(position_of_text(list, "Feb"), 1u);
  EXPECT_EQ(position_of_text(list, "jan"), 2u);
  EXPECT_EQ(position_of_text(list, "JAN"), std::nullopt);
  EXPECT_EQ(position_of_text({}, "Jan"), std::nullopt);
}

}  // namespace
}  // namespace uvy::app
