#include "platform/linux/time_zone.hpp"

#include <ctime>
#include <limits>

namespace uvy::os {

std::optional<std::int64_t> LocalTimeZone::offset_seconds_at(std::int64_t epoch_seconds) {
  if (epoch_seconds < std::numeric_limits<std::time_t>::min() ||
      epoch_seconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto moment = static_cast<std::time_t>(epoch_seconds);
  std::tm local{};
  // localtime_r does not promise to read TZ again; tzset makes a changed zone count.
  tzset();
  if (localtime_r(&moment, &local) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace uvy::os
