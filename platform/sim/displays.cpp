#include "platform/sim/displays.hpp"

#include <algorithm>

namespace uvy::sim {

void SimDisplays::set_displays(std::vector<SimDisplay> displays, os::DisplayId main) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  main_ = main;
  failure_ = 0;
}

void SimDisplays::fail_list(std::int32_t error) {
  std::lock_guard lock(mutex_);
  failure_ = error;
}

std::expected<std::vector<os::DisplayId>, std::int32_t> SimDisplays::active_display_list(
    std::size_t capacity) {
  std::lock_guard lock(mutex_);
  if (failure_ != 0) return std::unexpected(failure_);
  // Like the system call, fills no more than the room it was given.
  std::vector<os::DisplayId> ids;
  for (const auto& display : displays_) {
    if (ids.size() == capacity) break;
    ids.push_back(display.id);
  }
  return ids;
}

os::DisplayId SimDisplays::main_display_id() {
  std::lock_guard lock(mutex_);
  return main_;
}

os::DisplayBounds SimDisplays::display_bounds(os::DisplayId display) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(displays_.begin(), displays_.end(),
                                  [&](const SimDisplay& d) { return d.id == display; });
  return found == displays_.end() ? os::DisplayBounds{} : found->bounds;
}

}  // namespace uvy::sim
