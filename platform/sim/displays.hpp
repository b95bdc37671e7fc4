#pragma once

#include <mutex>
#include <vector>

#include "platform/os/displays.hpp"

namespace uvy::sim {

struct SimDisplay {
  os::DisplayId id;
  os::DisplayBounds bounds;
};

// Displays that tests arrange: the list in the system's order, the main display, and a failure
// of the list call. Safe to script from one thread while a probe reads from another.
class SimDisplays final : public os::DisplaySource {
 public:
  void set_displays(std::vector<SimDisplay> displays, os::DisplayId main);
  // Makes every list call fail with `error` (non-zero) until set_displays; 0 clears it.
  void fail_list(std::int32_t error);

  std::expected<std::vector<os::DisplayId>, std::int32_t> active_display_list(
      std::size_t capacity) override;
  os::DisplayId main_display_id() override;
  os::DisplayBounds display_bounds(os::DisplayId display) override;

 private:
  std::mutex mutex_;
  std::vector<SimDisplay> displays_;
  os::DisplayId main_ = 0;
  std::int32_t failure_ = 0;
};

}  // namespace uvy::sim
