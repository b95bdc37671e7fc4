#include "platform/linux/notifications.hpp"

#include <algorithm>
#include <cstring>

#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {

constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux::notify";
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;
// The action key servers report for a click on the notification itself.
constexpr const char* kDefaultKey = "default";
constexpr std::uint32_t kClosedByUser = 2;

}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(GlibLoop& loop,
                                                             GDBusConnection* session,
                                                             std::string identifier,
                                                             std::string app_name)
    : loop_(loop),
      session_(session),
      identifier_(std::move(identifier)),
      app_name_(std::move(app_name)) {
  if (session_ == nullptr) return;
  // The application may keep the centre longer than the desktop keeps its connection.
  g_object_ref(session_);
  const SubscribeOnLoop on_loop(loop);
  subscription_ =
      g_dbus_connection_signal_subscribe(session_, kName, kName, nullptr, kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() {
  if (session_ == nullptr) return;
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(session_, subscription_);
  g_object_unref(session_);
}

std::optional<std::string> FreedesktopNotificationCenter::bundle_identifier() {
  if (session_ == nullptr) return std::nullopt;
  return identifier_;
}

void FreedesktopNotificationCenter::set_delegate(std::shared_ptr<NotificationDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void FreedesktopNotificationCenter::set_notification_categories(
    std::vector<NotificationCategory> categories) {
  std::lock_guard lock(mutex_);
  categories_.clear();
  for (auto& category : categories) {
    std::string id = category.identifier;
    categories_.insert_or_assign(std::move(id), std::move(category));
  }
}

bool FreedesktopNotificationCenter::server_has_actions() {
  if (actions_) return *actions_;
  GVariant* reply = g_dbus_connection_call_sync(
      session_, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;  // asked again with the next notification
  bool actions = false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* capability = nullptr;
  while (g_variant_iter_next(iter, "&s", &capability)) {
    if (std::strcmp(capability, "actions") == 0) actions = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  if (!actions) {
    log::info(kTarget, "the notification server shows no buttons: notifications go without them");
  }
  actions_ = actions;
  return actions;
}

std::optional<NotificationCenterError> FreedesktopNotificationCenter::notify(
    const NotificationRequest& request) {
  if (session_ == nullptr) return NotificationCenterError{"no session bus"};
  std::vector<NotificationAction> buttons;
  {
    std::lock_guard lock(mutex_);
    const auto found = categories_.find(request.content.category_identifier);
    if (found != categories_.end()) buttons = found->second.actions;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (server_has_actions()) {
    g_variant_builder_add(&actions, "s", kDefaultKey);
    g_variant_builder_add(&actions, "s", app_name_.c_str());
    for (const auto& button : buttons) {
      g_variant_builder_add(&actions, "s", button.identifier.c_str());
      g_variant_builder_add(&actions, "s", button.title.c_str());
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identifier_.c_str()));
  if (request.content.default_sound) {
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string("message-new-instant"));
  }
  const auto replaces = by_request_.find(request.identifier);
  const std::uint32_t replaces_id = replaces == by_request_.end() ? 0 : replaces->second;

  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      session_, kName, kPath, kName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaces_id, "",
                    request.content.title.c_str(), request.content.body.c_str(), &actions, &hints,
                    -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    NotificationCenterError failure{error != nullptr ? error->message : "no answer"};
    log::warn(kTarget, "the notification server refused a notification: {}", failure.detail);
    if (error != nullptr) g_error_free(error);
    return failure;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (replaces_id != 0 && replaces_id != id) shown_.erase(replaces_id);
  shown_[id] = Shown{request.identifier, request.content.category_identifier};
  by_request_[request.identifier] = id;
  return std::nullopt;
}

void FreedesktopNotificationCenter::add_notification_request(
    NotificationRequest request,
    std::function<void(std::optional<NotificationCenterError>)> completion) {
  loop_.post([this, request = std::move(request), completion = std::move(completion)] {
    auto failure = notify(request);
    if (completion) completion(std::move(failure));
  });
}

void FreedesktopNotificationCenter::remove_delivered_notifications(
    std::vector<std::string> identifiers) {
  loop_.post([this, identifiers = std::move(identifiers)] {
    for (const auto& identifier : identifiers) {
      const auto found = by_request_.find(identifier);
      if (found == by_request_.end()) continue;
      const std::uint32_t id = found->second;
      by_request_.erase(found);
      shown_.erase(id);
      if (session_ == nullptr) continue;
      GVariant* reply = g_dbus_connection_call_sync(
          session_, kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr,
          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
  });
}

void FreedesktopNotificationCenter::remove_pending_notification_requests(
    std::vector<std::string> /*identifiers*/) {
  // Requests are shown at once: nothing is ever pending.
}

void FreedesktopNotificationCenter::request_authorization(
    std::uint64_t /*options*/,
    std::function<void(bool, std::optional<NotificationCenterError>)> completion) {
  loop_.post([completion = std::move(completion)] {
    if (completion) completion(true, std::nullopt);
  });
}

void FreedesktopNotificationCenter::get_notification_settings(
    std::function<void(NotificationSettings)> completion) {
  loop_.post([completion = std::move(completion)] {
    if (completion) completion(NotificationSettings{kNotificationAuthorizationAuthorized});
  });
}

void FreedesktopNotificationCenter::respond(const Shown& shown, std::string action) {
  std::shared_ptr<NotificationDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_;
  }
  if (!delegate) return;
  delegate->did_receive_response(
      NotificationResponse{std::move(action), shown.request, shown.category}, [] {});
}

void FreedesktopNotificationCenter::on_signal(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* signal,
                                              GVariant* parameters, gpointer self) {
  auto* center = static_cast<FreedesktopNotificationCenter*>(self);
  if (std::strcmp(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    const auto found = center->shown_.find(id);
    if (found == center->shown_.end()) return;  // another program's, or already answered
    found->second.answered = true;
    const std::string action =
        std::strcmp(key, kDefaultKey) == 0 ? std::string(kDefaultActionIdentifier) : key;
    center->respond(found->second, action);
  } else if (std::strcmp(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    const auto found = center->shown_.find(id);
    if (found == center->shown_.end()) return;
    const Shown shown = found->second;
    center->shown_.erase(found);
    if (const auto request = center->by_request_.find(shown.request);
        request != center->by_request_.end() && request->second == id) {
      center->by_request_.erase(request);
    }
    // Expired or closed by a program is no answer of the user's.
    if (!shown.answered && reason == kClosedByUser) {
      center->respond(shown, std::string(kDismissActionIdentifier));
    }
  }
}

}  // namespace uvy::os
