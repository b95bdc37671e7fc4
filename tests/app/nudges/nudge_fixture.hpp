#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/nudges/nudges.hpp"
#include "app/platform/macos/notify/notify.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/sim/notification_center.hpp"

namespace uvy::app::testing {

inline constexpr std::int64_t kStartMs = 1767225600000;  // 2026-01-01T00:00:00.000Z
inline constexpr const char* kNudgeId = "0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b";

// A simulated centre behind a bridge, with virtual time for the waits and the wall clock.
struct NotifyWorld {
  std::shared_ptr<sim::SimNotificationCenter> center =
      std::make_shared<sim::SimNotificationCenter>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  runtime::WallClock clock = sleeper->wall_clock(kStartMs);
  std::shared_ptr<NotificationBridge> bridge =
      std::make_shared<NotificationBridge>(center, sleeper, clock);

  std::shared_ptr<NudgeState> nudges(bool on = true, ShellHooks app = {}) {
    return std::make_shared<NudgeState>(NudgeStateOptions{
        .app = std::move(app),
        .notify = bridge,
        .notifications_on = on,
        .clock = clock,
    });
  }
};

inline NudgeDto sample_nudge(std::string id = kNudgeId) {
  return NudgeDto{
      .id = std::move(id),
      .rule_key = "N-gap",
      .title = "Still on it?",
      .body = "You have been in the editor for an hour.",
      .actions = {{"yes", "Yes", false}, {"other", "Other", true}},
      .status = "sent",
      .expires_at = "2026-01-01T01:00:00.000Z",
  };
}

}  // namespace uvy::app::testing
