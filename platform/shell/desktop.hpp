#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/types.hpp"

namespace uvy::shell {

namespace detail {
struct Core;
}

// The desktop the windows live on: monitors, scale factors and the pointer, set by tests. Starts
// with one 1920 x 1080 monitor at scale 1 and the pointer in its middle. Thread-safe.
class Desktop {
 public:
  void set_monitors(std::vector<Monitor> monitors, std::size_t primary = 0);
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  std::optional<Monitor> monitor_from_point(PhysicalPosition point) const;
  void set_cursor(std::optional<PhysicalPosition> position);
  std::optional<PhysicalPosition> cursor() const;

  // Building any window fails with this text while set.
  void set_build_failure(std::optional<std::string> message);
  std::optional<std::string> build_failure() const;
  // Building a menu-bar icon fails with this text while set.
  void set_tray_failure(std::optional<std::string> message);
  std::optional<std::string> tray_failure() const;

  // The user switches to another application: the focused window loses the focus. Delivered on
  // the main thread; returns after the events.
  void focus_other_application();

 private:
  friend struct detail::Core;
  explicit Desktop(detail::Core& core);

  detail::Core& core_;
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::size_t primary_ = 0;
  std::optional<PhysicalPosition> cursor_;
  std::optional<std::string> build_failure_;
  std::optional<std::string> tray_failure_;
};

}  // namespace uvy::shell
