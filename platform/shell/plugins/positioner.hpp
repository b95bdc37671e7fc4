#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace uvy::shell {

// The menu-bar icon's rectangle in physical pixels, as the icon's events report it.
struct IconRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const IconRect&) const = default;
};

struct IconPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const IconPoint&) const = default;
};

// Where a window of `window_width` goes under the icon: centred on it, at the icon's top.
// Each half is truncated.
IconPoint position_under_icon(const IconRect& icon, std::uint32_t window_width);

// Keeps the latest icon rectangle under a lock of its own.
class Positioner {
 public:
  void set_icon_rect(IconRect rect);
  std::optional<IconRect> icon_rect() const;
  // Fails when no icon rectangle is known yet.
  std::expected<IconPoint, std::string> under_icon(std::uint32_t window_width) const;

 private:
  mutable std::mutex mutex_;
  std::optional<IconRect> rect_;
};

}  // namespace uvy::shell
