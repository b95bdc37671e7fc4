#include "core/time/time.hpp"

#include <algorithm>
#include <limits>

namespace uvy {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;  // counted from 0000-03-01
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // [0, 146096]
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                     // March is 0
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string format_rfc3339_ms(std::int64_t ms) {
  ms = std::clamp(ms, kRfc3339MinMs, kRfc3339MaxMs);
  std::int64_t days = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  if (ms_of_day < 0) {  // floor division: -1 ms is the last millisecond of 1969-12-31
    ms_of_day += kMsPerDay;
    --days;
  }
  const Civil date = civil_from_days(days);
  const auto of_day = static_cast<unsigned>(ms_of_day);

  std::string out = "0000-00-00T00:00:00.000Z";
  put_digits(&out[0], static_cast<unsigned>(date.year), 4);
  put_digits(&out[5], date.month, 2);
  put_digits(&out[8], date.day, 2);
  put_digits(&out[11], of_day / 3600000, 2);
  put_digits(&out[14], of_day / 60000 % 60, 2);
  put_digits(&out[17], of_day / 1000 % 60, 2);
  put_digits(&out[20], of_day % 1000, 3);
  return out;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  if (text.size() < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = parse_digits_field(text, 0, 4);
  const auto month = parse_digits_field(text, 5, 7);
  const auto day = parse_digits_field(text, 8, 10);
  const auto hour = parse_digits_field(text, 11, 13);
  const auto minute = parse_digits_field(text, 14, 16);
  const auto second = parse_digits_field(text, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour >= 24 || *minute >= 60 || *second >= 60) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t fraction_ms = 0;
  if (text[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    const std::size_t count = pos - first;
    if (count < 1 || count > 9) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      fraction_ms = fraction_ms * 10 + (i < count ? text[first + i] - '0' : 0);
    }
  }

  const std::string_view zone = text.substr(pos);
  std::int64_t offset_ms = 0;
  if (zone == "Z" || zone == "z") {
    offset_ms = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto offset_hours = parse_digits_field(zone, 1, 3);
    const auto offset_minutes = parse_digits_field(zone, 4, 6);
    if (!offset_hours || !offset_minutes || *offset_hours >= 24 || *offset_minutes >= 60) {
      return std::nullopt;
    }
    offset_ms = *offset_hours * 3600000 + *offset_minutes * 60000;
    if (zone[0] == '-') offset_ms = -offset_ms;
  } else {
    return std::nullopt;
  }

  const std::int64_t local = days_from_civil(*year, *month, *day) * kMsPerDay + *hour * 3600000 +
                             *minute * 60000 + *second * 1000 + fraction_ms;
  return local - offset_ms;  // the text gives local time
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;                              // [0, 399]
  const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;  // from 1 March
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_digits_field(std::string_view text, std::size_t first,
                                               std::size_t end) {
  if (first >= end || end > text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = first; i < end; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    const int digit = text[i] - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::int64_t clock_now_ms() { return runtime::system_now_ms(); }

runtime::WallClock clock_function() { return &clock_now_ms; }

}  // namespace uvy
