#include "app/platform/macos/notify/notify.hpp"

#include <utility>

#include "platform/runtime/log.hpp"
#include "platform/runtime/oneshot.hpp"

namespace uvy::app {
namespace {

// Turns the centre's responses into replies for the handler, and lets notifications show while
// the application is in front.
class UVYNotificationDelegate final : public os::NotificationDelegate {
 public:
  explicit UVYNotificationDelegate(std::shared_ptr<ReplyRoute> route) : route_(std::move(route)) {}

  void did_receive_response(const os::NotificationResponse& response,
                            std::function<void()> completion) override {
    const ReplyHandler* handler = route_->handler.get();
    if (handler != nullptr) (*handler)(reply_from_response(response, route_->clock()));
    if (completion) completion();
  }

  void will_present(const os::NotificationRequest&,
                    std::function<void(std::uint64_t)> completion) override {
    if (completion) completion(kPresentationOptions);
  }

 private:
  std::shared_ptr<ReplyRoute> route_;
};

os::NotificationCategory category_for(const std::string& id,
                                      const std::vector<LocalNotificationAction>& actions) {
  os::NotificationCategory category{id, {}, {}, os::kCategoryOptionCustomDismissAction};
  for (const auto& action : actions) {
    category.actions.push_back(
        {action.id, action.title, action.opens_app ? os::kActionOptionForeground : 0});
  }
  return category;
}

constexpr PlatformError kNotificationsOff =
    PlatformError::unavailable("notifications need a bundle id");

}  // namespace

std::string_view permission_text(NotificationPermission permission) {
  switch (permission) {
    case NotificationPermission::NotDetermined:
      return "not_determined";
    case NotificationPermission::Denied:
      return "denied";
    case NotificationPermission::Authorized:
      return "authorized";
    case NotificationPermission::Provisional:
      return "provisional";
    case NotificationPermission::Unavailable:
      break;
  }
  return "unavailable";
}

NotificationPermission permission_from_status(std::int64_t status) {
  switch (status) {
    case os::kNotificationAuthorizationNotDetermined:
      return NotificationPermission::NotDetermined;
    case os::kNotificationAuthorizationDenied:
      return NotificationPermission::Denied;
    case os::kNotificationAuthorizationAuthorized:
      return NotificationPermission::Authorized;
    case os::kNotificationAuthorizationProvisional:
      return NotificationPermission::Provisional;
    default:
      return NotificationPermission::Unavailable;
  }
}

NotificationBridge::NotificationBridge(std::shared_ptr<os::NotificationCenter> center,
                                       std::shared_ptr<runtime::Sleeper> sleeper,
                                       runtime::WallClock clock)
    : center_(std::move(center)),
      sleeper_(std::move(sleeper)),
      replies_(std::make_shared<ReplyRoute>()) {
  replies_->clock = std::move(clock);
}

NotificationReply reply_from_response(const os::NotificationResponse& response, std::int64_t at) {
  ReplyAction action = ReplyAction::pressed(response.action_identifier);
  if (response.action_identifier == os::kDefaultActionIdentifier) {
    action = ReplyAction::clicked();
  } else if (response.action_identifier == os::kDismissActionIdentifier) {
    action = ReplyAction::dismissed();
  }
  return {response.request_identifier, std::move(action), at, response.category_identifier};
}

bool setup_notifications(NotificationBridge& bridge, ReplyHandler handler) {
  if (!bridge.center_->bundle_identifier()) {
    log::warn(kNotifyLogTarget,
              "no bundle id (a development run of the app shell): notifications are off");
    return false;
  }
  bridge.replies_->handler.set(std::move(handler));
  auto delegate = std::make_shared<UVYNotificationDelegate>(bridge.replies_);
  {
    std::lock_guard lock(bridge.delegates_mutex_);
    bridge.delegates_.push_back(delegate);
  }
  bridge.center_->set_delegate(std::move(delegate));
  return true;
}

std::expected<void, PlatformError> post_notification(NotificationBridge& bridge, bool on,
                                                     const LocalNotification& notification) {
  if (!on) return std::unexpected(kNotificationsOff);
  os::NotificationCenter& center = bridge.center();
  {
    // A poisoned registry leaves the centre with the categories it has; the post still goes.
    auto registry = bridge.categories().lock();
    if (registry) {
      (**registry)[notification.category] = notification.actions;
      std::vector<os::NotificationCategory> all;
      all.reserve((*registry)->size());
      for (const auto& [id, actions] : **registry) all.push_back(category_for(id, actions));
      center.set_notification_categories(std::move(all));
    }
  }
  os::NotificationRequest request{
      notification.id,
      {notification.title, notification.body, notification.category, true},
  };
  center.add_notification_request(std::move(request), nullptr);
  return {};
}

std::expected<void, PlatformError> remove_notifications(NotificationBridge& bridge, bool on,
                                                        std::string_view id) {
  if (!on) return {};
  bridge.center().remove_delivered_notifications({std::string(id)});
  bridge.center().remove_pending_notification_requests({std::string(id)});
  return {};
}

bool request_notification_permission(NotificationBridge& bridge, bool on) {
  if (!on) return false;
  auto [sender, receiver] = runtime::oneshot<bool>();
  // std::function needs a copyable callable; the one sender is shared by its copies.
  auto shared = std::make_shared<runtime::OneshotSender<bool>>(std::move(sender));
  bridge.center().request_authorization(
      kAuthorizationOptions, [shared](bool granted, std::optional<os::NotificationCenterError>) {
        shared->send(granted);
      });
  shared.reset();
  return receiver.wait_for(bridge.sleeper(), kPermissionRequestWait).value_or(false);
}

NotificationPermission read_notification_permission(NotificationBridge& bridge, bool on) {
  if (!on) return NotificationPermission::Unavailable;
  auto [sender, receiver] = runtime::oneshot<std::int64_t>();
  auto shared = std::make_shared<runtime::OneshotSender<std::int64_t>>(std::move(sender));
  bridge.center().get_notification_settings(
      [shared](os::NotificationSettings settings) { shared->send(settings.authorization_status); });
  shared.reset();
  const auto status = receiver.wait_for(bridge.sleeper(), kPermissionSettingsWait);
  if (!status) return NotificationPermission::Unavailable;
  return permission_from_status(*status);
}

}  // namespace uvy::app
