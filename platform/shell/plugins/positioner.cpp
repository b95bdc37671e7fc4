#include "platform/shell/plugins/positioner.hpp"

#include <algorithm>
#include <limits>

namespace uvy::shell {
namespace {

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

PhysicalPosition position_under_icon(const PhysicalRect& icon, std::uint32_t window_width) {
  // 64-bit sums: a wide icon near the edge of the coordinate range must not wrap.
  const std::int64_t x = std::int64_t{icon.position.x} + std::int64_t{icon.size.width / 2} -
                         std::int64_t{window_width / 2};
  return {clamp_i32(x), icon.position.y};
}

void Positioner::set_icon_rect(PhysicalRect rect) {
  std::lock_guard lock(mutex_);
  rect_ = rect;
}

std::optional<PhysicalRect> Positioner::icon_rect() const {
  std::lock_guard lock(mutex_);
  return rect_;
}

std::expected<PhysicalPosition, std::string> Positioner::under_icon(
    std::uint32_t window_width) const {
  auto rect = icon_rect();
  if (!rect) return std::unexpected("the menu-bar icon's position is not known yet");
  return position_under_icon(*rect, window_width);
}

}  // namespace uvy::shell
