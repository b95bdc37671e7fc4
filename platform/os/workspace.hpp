#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The workspace as the probes see it: running applications and the notification centres that
// report sleep, wake and the screen lock (NSWorkspace and NSDistributedNotificationCenter on
// macOS).
namespace uvy::os {

using Pid = std::int32_t;

enum class ActivationPolicy : std::int32_t { Regular = 0, Accessory = 1, Prohibited = 2 };

struct RunningApplication {
  Pid pid = 0;
  std::optional<std::string> localized_name;  // UTF-8; none when the system has no name
  std::optional<std::string> bundle_identifier;
  ActivationPolicy activation_policy = ActivationPolicy::Regular;
  bool active = false;  // the frontmost application

  bool operator==(const RunningApplication&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // In the system's order.
  virtual std::vector<RunningApplication> running_applications() = 0;
  // None when no running application has this process id.
  virtual std::optional<RunningApplication> running_application_with_pid(Pid pid) = 0;
};

// A notification centre: blocks run synchronously on the thread that posts (the main thread),
// and stay registered for the life of the process.
class NotificationObservers {
 public:
  virtual ~NotificationObservers() = default;
  virtual void add_observer(std::string_view name, std::function<void()> block) = 0;
};

inline constexpr std::string_view kWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr std::string_view kDidWakeNotification = "NSWorkspaceDidWakeNotification";
inline constexpr std::string_view kScreenLockedNotification = "com.apple.screenIsLocked";
inline constexpr std::string_view kScreenUnlockedNotification = "com.apple.screenIsUnlocked";

}  // namespace uvy::os
