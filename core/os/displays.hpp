#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/os/displays.hpp"

namespace uvy {

// Every active display in the system's order, with its monitor number: the main display is 1,
// the others follow left to right, then top to bottom. Both lists are empty when the displays
// cannot be listed.
struct DisplayLayout {
  std::vector<os::DisplayBounds> bounds;
  std::vector<std::uint8_t> monitors;  // 1 to 16, one per display

  bool operator==(const DisplayLayout&) const = default;
};

struct DisplaySortKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool is_main = false;
};

inline constexpr std::size_t kMaxDisplays = 16;

DisplayLayout active_displays(os::DisplaySource& source);

// Stable sort of display indices (into `keys`): the main display first, then by x, then by y,
// then by index.
void order_displays(std::span<std::size_t> indices, std::span<const DisplaySortKey> keys);

}  // namespace uvy
