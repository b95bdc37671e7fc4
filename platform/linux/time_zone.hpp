#pragma once

#include "platform/os/time_zone.hpp"

namespace uvy::os {

// The C library's zone (TZ, else /etc/localtime), read with localtime_r and tm_gmtoff.
class LocalTimeZone final : public TimeZone {
 public:
  std::optional<std::int64_t> offset_seconds_at(std::int64_t epoch_seconds) override;
};

}  // namespace uvy::os
