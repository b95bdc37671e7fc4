#include "platform/shell/desktop.hpp"

#include "platform/shell/detail/core.hpp"

namespace uvy::shell {

Desktop::Desktop(detail::Core& core)
    : core_(core),
      monitors_{Monitor{"Built-in Display", {0, 0}, {1920, 1080}, 1.0}},
      cursor_(PhysicalPosition{960, 540}) {}

void Desktop::set_monitors(std::vector<Monitor> monitors, std::size_t primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

std::vector<Monitor> Desktop::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> Desktop::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[primary_];
}

std::optional<Monitor> Desktop::monitor_from_point(PhysicalPosition point) const {
  std::lock_guard lock(mutex_);
  for (const auto& monitor : monitors_) {
    if (monitor.rect().contains(point)) return monitor;
  }
  return std::nullopt;
}

void Desktop::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

std::optional<PhysicalPosition> Desktop::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void Desktop::set_build_failure(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  build_failure_ = std::move(message);
}

std::optional<std::string> Desktop::build_failure() const {
  std::lock_guard lock(mutex_);
  return build_failure_;
}

void Desktop::set_tray_failure(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(message);
}

std::optional<std::string> Desktop::tray_failure() const {
  std::lock_guard lock(mutex_);
  return tray_failure_;
}

void Desktop::focus_other_application() {
  auto& core = core_;
  (void)core.run_blocking([&core] {
    detail::PendingEvents events;
    {
      std::lock_guard lock(core.mutex);
      // A copy: unfocusing clears the pointer it would otherwise be handed by reference.
      if (auto current = core.focused) core.unfocus_locked(current, events);
    }
    core.dispatch(std::move(events));
  });
}

}  // namespace uvy::shell
