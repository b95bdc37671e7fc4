#pragma once

#include <cstdint>

namespace uvy::os {

inline constexpr std::int32_t kEventSourceStateCombinedSession = 0;
inline constexpr std::uint32_t kAnyInputEventType = 0xFFFFFFFFu;

// CGEventSourceSecondsSinceLastEventType. The reading is whatever the system says: it may be
// NaN, infinite, negative or huge.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  virtual double seconds_since_last_event(std::int32_t source_state, std::uint32_t event_type) = 0;
};

}  // namespace uvy::os
