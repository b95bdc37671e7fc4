#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

namespace uvy::os {

using DisplayId = std::uint32_t;

// A display's rectangle in global display coordinates, as the system reports it.
struct DisplayBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const DisplayBounds&) const = default;
};

// The system's list of active displays (CoreGraphics on macOS).
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;

  // At most `capacity` active displays in the system's order, or the system's non-zero error.
  virtual std::expected<std::vector<DisplayId>, std::int32_t> active_display_list(
      std::size_t capacity) = 0;
  virtual DisplayId main_display_id() = 0;
  // An unknown display gives the empty rectangle at the origin.
  virtual DisplayBounds display_bounds(DisplayId display) = 0;
};

}  // namespace uvy::os
