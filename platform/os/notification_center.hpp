#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system's notification centre, at the level the application calls it: one centre per
// process, addressed through its bundle, with categories of buttons, requests that are delivered
// at once, and a delegate that hears the user's responses. Completion handlers run on threads of
// the centre's own choosing, never inside the call that handed them over.
namespace uvy::os {

// What a response reports as its action when the user clicked the notification itself, or
// dismissed it (the latter only for categories with the custom-dismiss option).
inline constexpr std::string_view kDefaultActionIdentifier =
    "com.apple.UNNotificationDefaultActionIdentifier";
inline constexpr std::string_view kDismissActionIdentifier =
    "com.apple.UNNotificationDismissActionIdentifier";

// Option bits, as the centre defines them.
inline constexpr std::uint64_t kAuthorizationOptionSound = 2;
inline constexpr std::uint64_t kAuthorizationOptionAlert = 4;
inline constexpr std::uint64_t kActionOptionForeground = 4;
inline constexpr std::uint64_t kCategoryOptionCustomDismissAction = 1;
inline constexpr std::uint64_t kPresentationOptionSound = 2;
inline constexpr std::uint64_t kPresentationOptionList = 8;
inline constexpr std::uint64_t kPresentationOptionBanner = 16;

// Authorisation statuses the centre reports; others exist (ephemeral, later additions).
inline constexpr std::int64_t kNotificationAuthorizationNotDetermined = 0;
inline constexpr std::int64_t kNotificationAuthorizationDenied = 1;
inline constexpr std::int64_t kNotificationAuthorizationAuthorized = 2;
inline constexpr std::int64_t kNotificationAuthorizationProvisional = 3;

struct NotificationAction {
  std::string identifier;
  std::string title;
  std::uint64_t options = 0;
  bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;
  std::vector<std::string> intent_identifiers;
  std::uint64_t options = 0;
  bool operator==(const NotificationCategory&) const = default;
};

struct NotificationContent {
  std::string title;
  std::string body;
  std::string category_identifier;
  bool default_sound = false;
  bool operator==(const NotificationContent&) const = default;
};

// A request without a trigger: delivered as soon as it is added. A request with the identifier
// of one already delivered replaces it.
struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  bool operator==(const NotificationRequest&) const = default;
};

// The user's answer to one delivered notification.
struct NotificationResponse {
  std::string action_identifier;
  std::string request_identifier;
  // The category of the notification's content.
  std::string category_identifier;
  bool operator==(const NotificationResponse&) const = default;
};

struct NotificationSettings {
  std::int64_t authorization_status = kNotificationAuthorizationNotDetermined;
};

// A failure the centre reports to a completion handler.
struct NotificationCenterError {
  std::string detail;
};

// Hears the centre; called on a thread of the centre's choosing. Each call must end by calling
// its completion handler.
class NotificationDelegate {
 public:
  virtual ~NotificationDelegate() = default;
  virtual void did_receive_response(const NotificationResponse& response,
                                    std::function<void()> completion) = 0;
  // Asked while the application is in front: how to show the notification.
  virtual void will_present(const NotificationRequest& request,
                            std::function<void(std::uint64_t options)> completion) = 0;
};

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;

  // The running application's bundle identifier; none for a bare executable, which the centre
  // refuses to serve.
  virtual std::optional<std::string> bundle_identifier() = 0;

  // The centre keeps the delegate for as long as it is set.
  virtual void set_delegate(std::shared_ptr<NotificationDelegate> delegate) = 0;

  // Replaces the whole set of categories.
  virtual void set_notification_categories(std::vector<NotificationCategory> categories) = 0;

  // `completion` may be empty; a failure is then not reported to anyone.
  virtual void add_notification_request(
      NotificationRequest request,
      std::function<void(std::optional<NotificationCenterError>)> completion) = 0;

  virtual void remove_delivered_notifications(std::vector<std::string> identifiers) = 0;
  virtual void remove_pending_notification_requests(std::vector<std::string> identifiers) = 0;

  // May show a prompt; `completion` comes once the user answered, which can be much later or
  // never.
  virtual void request_authorization(
      std::uint64_t options,
      std::function<void(bool granted, std::optional<NotificationCenterError>)> completion) = 0;

  virtual void get_notification_settings(std::function<void(NotificationSettings)> completion) = 0;
};

}  // namespace uvy::os
