#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/desktop_bus.hpp"

// Sleep, wake, lock and unlock from logind (system bus) and the screen saver (session bus),
// posted as the workspace notifications the presence observers listen for: PrepareForSleep
// true and false are will-sleep and did-wake; the session's LockedHint and the screen saver's
// ActiveChanged are locked and unlocked. The session's Lock and Unlock signals are requests to
// the locker, not its state, and are not followed.
namespace uvy::os {

class LogindPresence {
 public:
  // Either bus may be null. Subscribes on `loop`, which must not run yet.
  LogindPresence(GlibLoop& loop, GDBusConnection* system, GDBusConnection* session,
                 BusNotificationCentre& workspace_centre,
                 BusNotificationCentre& distributed_centre);
  ~LogindPresence();
  LogindPresence(const LogindPresence&) = delete;
  LogindPresence& operator=(const LogindPresence&) = delete;

  // Seconds since the session went idle by its IdleHint (0 while it is not idle); none without
  // logind.
  std::optional<double> idle_seconds();
  const std::string& session_path() const { return session_path_; }

 private:
  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self);
  static void on_session_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self);
  static void on_screen_saver(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer self);
  void post_locked(bool locked);

  GDBusConnection* system_;
  GDBusConnection* session_;
  BusNotificationCentre& workspace_centre_;
  BusNotificationCentre& distributed_centre_;
  std::string session_path_;
  guint sleep_subscription_ = 0;
  guint lock_subscription_ = 0;
  guint saver_subscription_ = 0;
};

}  // namespace uvy::os
