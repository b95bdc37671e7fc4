// RFC 3339 times: the reader against libc's strptime and timegm, and the writer read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <ctime>
#include <string>

#include "core/time/time.hpp"
#include "fuzz/support/check.hpp"

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The seconds libc reads from "YYYY-MM-DDTHH:MM:SS" when every field is in range.
std::optional<std::int64_t> libc_seconds(const std::string& date_time) {
  std::tm tm{};
  const char* end = strptime(date_time.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  const std::tm asked = tm;
  const time_t seconds = timegm(&tm);
  // timegm moves fields that were out of range (Feb 30 becomes Mar 2): those are no date.
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon || tm.tm_year != asked.tm_year ||
      tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  FuzzedDataProvider provider(data, size);
  const auto ms = provider.ConsumeIntegral<std::int64_t>();
  const std::string written = format_rfc3339_ms(ms);
  FUZZ_CHECK(written.size() == 24);
  FUZZ_CHECK(parse_rfc3339_ms(written) == std::clamp(ms, kRfc3339MinMs, kRfc3339MaxMs));

  const std::string text = provider.ConsumeRemainingBytesAsString();
  const auto read = parse_rfc3339_ms(text);

  // The shape both readers are asked about: fixed-width fields, a fraction of 1 to 9 digits and a
  // zone; libc reads the date and time, the rest is read here.
  const bool shaped = text.size() >= 20 && digits(text.substr(0, 4)) && text[4] == '-' &&
                      digits(text.substr(5, 2)) && text[7] == '-' && digits(text.substr(8, 2)) &&
                      text[10] == 'T' && digits(text.substr(11, 2)) && text[13] == ':' &&
                      digits(text.substr(14, 2)) && text[16] == ':' && digits(text.substr(17, 2));
  if (!shaped) {
    FUZZ_CHECK(!read);
    return 0;
  }
  std::size_t pos = 19;
  std::int64_t fraction_ms = 0;
  if (text[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t count = pos - first;
    if (count < 1 || count > 9) {
      FUZZ_CHECK(!read);
      return 0;
    }
    fraction_ms =
        std::stoll((text.substr(first, std::min<std::size_t>(count, 3)) + "00").substr(0, 3));
  }
  const std::string zone = text.substr(pos);
  std::optional<std::int64_t> offset_s;
  if (zone == "Z" || zone == "z") {
    offset_s = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
             digits(zone.substr(1, 2)) && digits(zone.substr(4, 2))) {
    const int hours = std::stoi(zone.substr(1, 2));
    const int minutes = std::stoi(zone.substr(4, 2));
    if (hours < 24 && minutes < 60)
      offset_s = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  // strptime reads years below 1000 too, and "%Y" then wants no leading zeros only loosely.
  const auto seconds = libc_seconds(text.substr(0, 19));
  if (!offset_s || !seconds) {
    FUZZ_CHECK(!read);
    return 0;
  }
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(floor_div(*read - fraction_ms, 1000) == *seconds - *offset_s);
  FUZZ_CHECK((*read - fraction_ms) % 1000 == 0);
  return 0;
}
