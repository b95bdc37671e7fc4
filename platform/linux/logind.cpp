#include "platform/linux/logind.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {

constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux::logind";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 1000;

// This process's session: the one named by XDG_SESSION_ID, else the one its pid belongs to,
// else logind's own alias for the caller's session.
std::string find_session(GDBusConnection* system) {
  auto object_of = [system](const char* method, GVariant* args) -> std::string {
    GVariant* reply = g_dbus_connection_call_sync(
        system, kLogin, kManagerPath, kManager, method, args, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path;
    g_variant_unref(reply);
    return out;
  };
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id != nullptr && id[0] != '\0') {
    std::string path = object_of("GetSession", g_variant_new("(s)", id));
    if (!path.empty()) return path;
  }
  std::string path =
      object_of("GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid())));
  if (!path.empty()) return path;
  return "/org/freedesktop/login1/session/auto";
}

}  // namespace

LogindPresence::LogindPresence(GlibLoop& loop, GDBusConnection* system, GDBusConnection* session,
                               BusNotificationCentre& workspace_centre,
                               BusNotificationCentre& distributed_centre)
    : system_(system),
      session_(session),
      workspace_centre_(workspace_centre),
      distributed_centre_(distributed_centre) {
  const SubscribeOnLoop on_loop(loop);
  if (system_ != nullptr) {
    GVariant* owner = g_dbus_connection_call_sync(
        system_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kLogin), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    gboolean has_owner = FALSE;
    if (owner != nullptr) {
      g_variant_get(owner, "(b)", &has_owner);
      g_variant_unref(owner);
    }
    if (has_owner == FALSE) {
      log::warn(kTarget, "logind is not on the system bus: sleep and lock are not observed");
    }
    session_path_ = find_session(system_);
    sleep_subscription_ = g_dbus_connection_signal_subscribe(
        system_, kLogin, kManager, "PrepareForSleep", kManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr);
    lock_subscription_ = g_dbus_connection_signal_subscribe(
        system_, kLogin, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        session_path_.c_str(), kSession, G_DBUS_SIGNAL_FLAGS_NONE, on_session_changed, this,
        nullptr);
  }
  if (session_ != nullptr) {
    // Any screen saver that speaks the freedesktop interface, on whatever path it uses.
    saver_subscription_ = g_dbus_connection_signal_subscribe(
        session_, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_screen_saver, this, nullptr);
  }
}

LogindPresence::~LogindPresence() {
  if (system_ != nullptr) {
    if (sleep_subscription_ != 0)
      g_dbus_connection_signal_unsubscribe(system_, sleep_subscription_);
    if (lock_subscription_ != 0) g_dbus_connection_signal_unsubscribe(system_, lock_subscription_);
  }
  if (session_ != nullptr && saver_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(session_, saver_subscription_);
  }
}

void LogindPresence::on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar*, GVariant* parameters,
                                          gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going = FALSE;
  g_variant_get(parameters, "(b)", &going);
  auto* presence = static_cast<LogindPresence*>(self);
  presence->workspace_centre_.post(going != FALSE ? kWillSleepNotification : kDidWakeNotification);
}

void LogindPresence::on_session_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  auto* presence = static_cast<LogindPresence*>(self);
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  GVariant* invalidated = g_variant_get_child_value(parameters, 2);
  gboolean locked = FALSE;
  bool known = g_variant_lookup(changed, "LockedHint", "b", &locked) != FALSE;
  if (!known) {
    const gchar** names = g_variant_get_strv(invalidated, nullptr);
    for (const gchar** name = names; name != nullptr && *name != nullptr; ++name) {
      if (std::strcmp(*name, "LockedHint") != 0) continue;
      // Only named as changed: ask for the value.
      if (GVariant* value = get_property(presence->system_, kLogin, presence->session_path_.c_str(),
                                         kSession, "LockedHint")) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
          locked = g_variant_get_boolean(value);
          known = true;
        }
        g_variant_unref(value);
      }
    }
    g_free(names);
  }
  g_variant_unref(changed);
  g_variant_unref(invalidated);
  if (known) presence->post_locked(locked != FALSE);
}

void LogindPresence::on_screen_saver(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  static_cast<LogindPresence*>(self)->post_locked(active != FALSE);
}

void LogindPresence::post_locked(bool locked) {
  distributed_centre_.post(locked ? kScreenLockedNotification : kScreenUnlockedNotification);
}

std::optional<double> LogindPresence::idle_seconds() {
  if (system_ == nullptr || session_path_.empty()) return std::nullopt;
  GVariant* hint = get_property(system_, kLogin, session_path_.c_str(), kSession, "IdleHint");
  if (hint == nullptr) return std::nullopt;
  const bool idle =
      g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(hint) != FALSE;
  g_variant_unref(hint);
  if (!idle) return 0.0;
  GVariant* since = get_property(system_, kLogin, session_path_.c_str(), kSession, "IdleSinceHint");
  if (since == nullptr) return std::nullopt;
  if (!g_variant_is_of_type(since, G_VARIANT_TYPE_UINT64)) {
    g_variant_unref(since);
    return std::nullopt;
  }
  const auto since_us = static_cast<std::int64_t>(g_variant_get_uint64(since));
  g_variant_unref(since);
  const std::int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  return static_cast<double>(now_us - since_us) / 1e6;
}

}  // namespace uvy::os
