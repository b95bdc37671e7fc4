#pragma once

#include <cstdint>
#include <optional>

namespace uvy {

// The tracker's pause record, kept in the settings in this same form.
struct StoredPause {
  bool paused = false;
  std::optional<std::int64_t> until_ms;       // when a timed pause ends
  std::optional<std::int64_t> changed_at_ms;  // last change on this computer
  bool pending = false;                       // that change has not reached the service yet

  bool operator==(const StoredPause&) const = default;
};

}  // namespace uvy
