#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/clock.hpp"

// Times are epoch milliseconds (i64, UTC, days of exactly 86400000 ms); as text they are RFC 3339
// in UTC with three fraction digits.
namespace uvy {

// The range the four-digit year of the text form can show.
inline constexpr std::int64_t kRfc3339MinMs = -62167219200000;  // 0000-01-01T00:00:00.000Z
inline constexpr std::int64_t kRfc3339MaxMs = 253402300799999;  // 9999-12-31T23:59:59.999Z

// "YYYY-MM-DDTHH:MM:SS.mmmZ", always 24 characters; values outside the range are clamped to it.
std::string format_rfc3339_ms(std::int64_t ms);

// Reads a date-time with a "Z"/"z" or "+HH:MM"/"-HH:MM" offset and an optional fraction of 1 to 9
// digits (only milliseconds kept, cut off). Anything else, whatever its bytes, gives nothing.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// Days since 1970-01-01 of a valid proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// The value of text[first, end) when that range is non-empty and holds only ASCII digits.
std::optional<std::int64_t> parse_digits_field(std::string_view text, std::size_t first,
                                               std::size_t end);

// The wall clock in epoch milliseconds: 0 before 1970, saturating.
std::int64_t clock_now_ms();

// The shared clock function object: every call answers clock_now_ms(). Components hold one of
// these instead of reading the system clock, so that one source serves them all and tests can
// substitute their own.
runtime::WallClock clock_function();

}  // namespace uvy
