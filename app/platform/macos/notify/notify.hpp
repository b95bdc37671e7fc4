#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/platform_error.hpp"
#include "platform/os/notification_center.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/sleeper.hpp"

// The application's only contact with the system notification centre: posting and removing
// notifications, the categories of their buttons, the delegate that turns the user's answers
// into replies, and the permission questions.
namespace uvy::app {

inline constexpr std::string_view kNotifyLogTarget = "uvy_desktop_lib::platform::imp::notify";

inline constexpr std::uint64_t kAuthorizationOptions =
    os::kAuthorizationOptionAlert | os::kAuthorizationOptionSound;  // 6
// Notifications also show while the application is in front.
inline constexpr std::uint64_t kPresentationOptions = os::kPresentationOptionBanner |
                                                      os::kPresentationOptionList |
                                                      os::kPresentationOptionSound;  // 26

inline constexpr std::chrono::seconds kPermissionRequestWait{60};
inline constexpr std::chrono::seconds kPermissionSettingsWait{5};

struct LocalNotificationAction {
  std::string id;
  std::string title;
  bool opens_app = false;
  bool operator==(const LocalNotificationAction&) const = default;
};

struct LocalNotification {
  // A second post with the same id replaces the earlier notification.
  std::string id;
  std::string category;
  std::string title;
  std::string body;
  std::vector<LocalNotificationAction> actions;
  bool operator==(const LocalNotification&) const = default;
};

// Category identifier to the buttons last posted with it, in byte order of the identifiers. It
// only grows; the centre is handed the whole of it on every post.
using CategoryRegistry =
    runtime::Guarded<std::map<std::string, std::vector<LocalNotificationAction>>>;

struct ReplyAction {
  enum class Kind : std::uint8_t { Clicked, Dismissed, Button };
  Kind kind = Kind::Clicked;
  std::string button;  // the action identifier, for Button

  static ReplyAction clicked() { return {Kind::Clicked, {}}; }
  static ReplyAction dismissed() { return {Kind::Dismissed, {}}; }
  static ReplyAction pressed(std::string id) { return {Kind::Button, std::move(id)}; }
  bool operator==(const ReplyAction&) const = default;
};

struct NotificationReply {
  // The request identifier exactly as the centre reports it.
  std::string id;
  ReplyAction action;
  // Wall-clock epoch ms at which the delegate heard the answer.
  std::int64_t at = 0;
  // The category of the notification answered.
  std::string category;
  bool operator==(const NotificationReply&) const = default;
};

using ReplyHandler = std::function<void(NotificationReply)>;

enum class NotificationPermission : std::uint8_t {
  NotDetermined,
  Denied,
  Authorized,
  Provisional,
  Unavailable,
};

// "not_determined", "denied", "authorized", "provisional", "unavailable".
std::string_view permission_text(NotificationPermission permission);
// The centre's status number: 0 to 3 as named, anything else unavailable.
NotificationPermission permission_from_status(std::int64_t status);

// The replies' cell and clock, shared with the delegate the centre holds; it holds nothing of the
// centre, so the centre's reference to the delegate makes no cycle.
struct ReplyRoute {
  runtime::OnceCell<ReplyHandler> handler;
  runtime::WallClock clock;
};

// What one process keeps of the notification centre: the centre, its delegate once installed,
// the reply handler and the category registry.
class NotificationBridge {
 public:
  // `sleeper` times the permission waits; `clock` stamps the replies.
  NotificationBridge(std::shared_ptr<os::NotificationCenter> center,
                     std::shared_ptr<runtime::Sleeper> sleeper,
                     runtime::WallClock clock = runtime::system_wall_clock());

  os::NotificationCenter& center() const { return *center_; }
  runtime::Sleeper& sleeper() const { return *sleeper_; }
  CategoryRegistry& categories() { return categories_; }
  ReplyRoute& replies() const { return *replies_; }

 private:
  friend bool setup_notifications(NotificationBridge& bridge, ReplyHandler handler);

  std::shared_ptr<os::NotificationCenter> center_;
  std::shared_ptr<runtime::Sleeper> sleeper_;
  std::shared_ptr<ReplyRoute> replies_;
  CategoryRegistry categories_;
  std::mutex delegates_mutex_;
  // Delegates are never let go while the process runs.
  std::vector<std::shared_ptr<os::NotificationDelegate>> delegates_;
};

// Once at start-up, before anything else here: false (and nothing installed) when the
// application has no bundle identifier; otherwise keeps `handler` (a handler already kept stays)
// and makes a new delegate the centre's.
bool setup_notifications(NotificationBridge& bridge, ReplyHandler handler);

// Hands the notification to the centre and returns; what the centre meets later is not seen.
std::expected<void, PlatformError> post_notification(NotificationBridge& bridge, bool on,
                                                     const LocalNotification& notification);

// The delivered notification and any pending request with this identifier.
std::expected<void, PlatformError> remove_notifications(NotificationBridge& bridge, bool on,
                                                        std::string_view id);

// Asks for alert and sound permission; blocks the calling plain thread up to 60 s on the
// bridge's sleeper. False on refusal, time-out or with notifications off.
bool request_notification_permission(NotificationBridge& bridge, bool on);

// The current permission; blocks the calling plain thread up to 5 s.
NotificationPermission read_notification_permission(NotificationBridge& bridge, bool on);

// The user's response as the reply handed to the handler.
NotificationReply reply_from_response(const os::NotificationResponse& response, std::int64_t at);

}  // namespace uvy::app
