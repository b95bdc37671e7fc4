#pragma once

#include <cstdint>
#include <optional>

namespace uvy::os {

// The system time zone.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // Seconds east of UTC at that moment (daylight saving included); none when the system has no
  // time zone or cannot say.
  virtual std::optional<std::int64_t> offset_seconds_at(std::int64_t epoch_seconds) = 0;
};

}  // namespace uvy::os
