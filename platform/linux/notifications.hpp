#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/desktop_bus.hpp"
#include "platform/os/notification_center.hpp"

// The freedesktop notification service (org.freedesktop.Notifications on the session bus) as
// the notification centre: categories become action buttons, a request identifier maps to the
// server's notification id (a second post replaces the first), ActionInvoked is a button press
// or, for "default", a click, and NotificationClosed by the user is a dismissal. A server
// without the "actions" capability gets no buttons. There is no permission to ask on Linux:
// requests and settings answer authorised. Everything runs on the loop's thread.
namespace uvy::os {

class FreedesktopNotificationCenter final : public NotificationCenter {
 public:
  // `session` may be null: the centre then has no identifier, which turns notifications off.
  // Subscribes on `loop`, which must not run yet.
  FreedesktopNotificationCenter(GlibLoop& loop, GDBusConnection* session, std::string identifier,
                                std::string app_name);
  ~FreedesktopNotificationCenter() override;
  FreedesktopNotificationCenter(const FreedesktopNotificationCenter&) = delete;
  FreedesktopNotificationCenter& operator=(const FreedesktopNotificationCenter&) = delete;

  std::optional<std::string> bundle_identifier() override;
  void set_delegate(std::shared_ptr<NotificationDelegate> delegate) override;
  void set_notification_categories(std::vector<NotificationCategory> categories) override;
  void add_notification_request(
      NotificationRequest request,
      std::function<void(std::optional<NotificationCenterError>)> completion) override;
  void remove_delivered_notifications(std::vector<std::string> identifiers) override;
  void remove_pending_notification_requests(std::vector<std::string> identifiers) override;
  void request_authorization(
      std::uint64_t options,
      std::function<void(bool, std::optional<NotificationCenterError>)> completion) override;
  void get_notification_settings(std::function<void(NotificationSettings)> completion) override;

 private:
  struct Shown {
    std::string request;
    std::string category;
    bool answered = false;  // a button or click came; the close that follows is no dismissal
  };

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer self);
  // On the loop's thread.
  std::optional<NotificationCenterError> notify(const NotificationRequest& request);
  bool server_has_actions();
  void respond(const Shown& shown, std::string action);

  GlibLoop& loop_;
  GDBusConnection* session_;
  std::string identifier_;
  std::string app_name_;
  guint subscription_ = 0;

  std::mutex mutex_;
  std::shared_ptr<NotificationDelegate> delegate_;
  std::map<std::string, NotificationCategory> categories_;

  // The loop thread's own.
  std::optional<bool> actions_;
  std::map<std::uint32_t, Shown> shown_;
  std::map<std::string, std::uint32_t> by_request_;
};

}  // namespace uvy::os
