#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/types.hpp"

namespace uvy::shell {

// Where a window of `window_width` goes under the icon: centred on it, at the icon's top.
// Each half is truncated.
PhysicalPosition position_under_icon(const PhysicalRect& icon, std::uint32_t window_width);

// Keeps the latest menu-bar icon rectangle (physical pixels) under a lock of its own.
class Positioner {
 public:
  void set_icon_rect(PhysicalRect rect);
  std::optional<PhysicalRect> icon_rect() const;
  // Fails when no icon rectangle is known yet.
  std::expected<PhysicalPosition, std::string> under_icon(std::uint32_t window_width) const;

 private:
  mutable std::mutex mutex_;
  std::optional<PhysicalRect> rect_;
};

}  // namespace uvy::shell
