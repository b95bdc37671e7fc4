#include "platform/linux/time_zone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace uvy::os {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalTimeZone, ReadsTheZoneOffsetOfTheMomentWithDaylightSaving) {
  LocalTimeZone zone;
  constexpr std::int64_t kJanuary = 1767225600;  // 2026-01-01T00:00:00Z
  constexpr std::int64_t kJuly = 1782864000;     // 2026-07-01T00:00:00Z
  {
    ScopedZone utc("UTC");
    EXPECT_EQ(zone.offset_seconds_at(kJanuary), 0);
  }
  {
    ScopedZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(zone.offset_seconds_at(kJanuary), 3600);
    EXPECT_EQ(zone.offset_seconds_at(kJuly), 7200);
  }
  {
    ScopedZone new_york("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(zone.offset_seconds_at(kJanuary), -5 * 3600);
    EXPECT_EQ(zone.offset_seconds_at(kJuly), -4 * 3600);
  }
  {
    ScopedZone fixed("<+0530>-5:30");
    EXPECT_EQ(zone.offset_seconds_at(kJanuary), 5 * 3600 + 1800);
  }
}

}  // namespace
}  // namespace uvy::os
