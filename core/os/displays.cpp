#include "core/os/displays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace uvy {
namespace {

// Truncates toward zero, saturating at the i32 limits; NaN gives 0.
std::int32_t to_coordinate(double value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kMin)) return kMin;
  if (value >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(value);
}

bool sorts_before(std::size_t a, std::size_t b, std::span<const DisplaySortKey> keys) {
  const DisplaySortKey& ka = keys[a];
  const DisplaySortKey& kb = keys[b];
  if (ka.is_main != kb.is_main) return ka.is_main;
  if (ka.x != kb.x) return ka.x < kb.x;
  if (ka.y != kb.y) return ka.y < kb.y;
  return a < b;
}

}  // namespace

DisplayLayout active_displays(os::DisplaySource& source) {
  auto listed = source.active_display_list(kMaxDisplays);
  if (!listed || listed->empty()) return {};
  std::vector<os::DisplayId>& ids = *listed;
  if (ids.size() > kMaxDisplays) ids.resize(kMaxDisplays);
  const os::DisplayId main = source.main_display_id();

  DisplayLayout layout;
  std::vector<DisplaySortKey> keys;
  for (const os::DisplayId id : ids) {
    const os::DisplayBounds bounds = source.display_bounds(id);
    layout.bounds.push_back(bounds);
    keys.push_back({to_coordinate(bounds.x), to_coordinate(bounds.y), id == main});
  }

  std::vector<std::size_t> order(ids.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  order_displays(order, keys);
  layout.monitors.resize(ids.size());
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    layout.monitors[order[rank]] = static_cast<std::uint8_t>(std::min(rank + 1, kMaxDisplays));
  }
  return layout;
}

void order_displays(std::span<std::size_t> indices, std::span<const DisplaySortKey> keys) {
  // Insertion sort: at most 16 displays, and equal keys keep their order.
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const std::size_t current = indices[i];
    std::size_t j = i;
    while (j > 0 && sorts_before(current, indices[j - 1], keys)) {
      indices[j] = indices[j - 1];
      --j;
    }
    indices[j] = current;
  }
}

}  // namespace uvy
