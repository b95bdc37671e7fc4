// The D-Bus services of the Linux desktop against python-dbusmock's logind, NetworkManager and
// notification daemon on private buses, and the sound server's capture streams on a private
// PulseAudio: what each probe and the notification bridge make of them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/platform/macos/media.hpp"
#include "app/platform/macos/notify/notify.hpp"
#include "app/platform/macos/presence.hpp"
#include "app/platform/macos/wifi.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/runtime/sleeper.hpp"
#include "tests/desktop/desktop_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace uvy::testing {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";
constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

void unref(GVariant* value) {
  if (value != nullptr) g_variant_unref(value);
}

std::string string_reply(GVariant* reply) {
  std::string out;
  if (reply != nullptr && g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    out = text;
  }
  unref(reply);
  return out;
}

os::LinuxDesktopOptions options_for_test() {
  os::LinuxDesktopOptions options;
  options.identifier = "com.brindlecove.uvy.desktop";
  return options;
}

// --- Presence ---

struct PresenceRig {
  PresenceRig() : desktop(options_for_test()), services(desktop.services()) {
    app::register_presence_observers(services.workspace_centre, services.distributed_centre, state);
    state->wake_callback.set([this] { ++wakes; });
    // A stand-in for the application's main thread.
    desktop.deliver_on([this](std::function<void()> job) {
      {
        std::lock_guard lock(mutex);
        ++on_main;
      }
      job();
      return true;
    });
  }
  SessionState session() { return app::mac_session_state(*state); }
  int main_runs() {
    std::lock_guard lock(mutex);
    return on_main;
  }

  os::LinuxDesktop desktop;
  os::DesktopServices services;
  app::SharedPresenceState state = std::make_shared<app::PresenceState>();
  std::atomic<int> wakes{0};
  std::mutex mutex;
  int on_main = 0;
};

void emit_prepare_for_sleep(GDBusConnection* system, bool going) {
  unref(must_call(system, kLogin, "/org/freedesktop/login1", kMock, "EmitSignal",
                  g_variant_new_parsed("('org.freedesktop.login1.Manager', 'PrepareForSleep', "
                                       "'b', [<%b>])",
                                       going)));
}

void set_locked_hint(GDBusConnection* system, bool locked) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
  unref(must_call(system, kLogin, kSessionPath, kMock, "UpdateProperties",
                  g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &changed)));
}

TEST(LinuxPresence, SleepAndLockFromLogindReachTheObserversOnTheMainThread) {
  GDBusConnection* system = test_bus(G_BUS_TYPE_SYSTEM);
  ASSERT_NE(system, nullptr);
  PresenceRig rig;
  ASSERT_EQ(rig.session(), SessionState::Active);

  emit_prepare_for_sleep(system, true);
  ASSERT_TRUE(soon([&] { return rig.session() == SessionState::Asleep; }));
  EXPECT_FALSE(app::mac_take_sleep_gap(*rig.state).has_value()) << "no gap before the wake";
  g_usleep(50'000);
  emit_prepare_for_sleep(system, false);
  ASSERT_TRUE(soon([&] { return rig.session() == SessionState::Active; }));
  const auto gap = app::mac_take_sleep_gap(*rig.state);
  ASSERT_TRUE(gap.has_value());
  EXPECT_GE(gap->end - gap->start, 40);

  set_locked_hint(system, true);
  ASSERT_TRUE(soon([&] { return rig.session() == SessionState::Locked; }));
  // Another property of the session changing says nothing of the lock.
  GVariantBuilder other;
  g_variant_builder_init(&other, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&other, "{sv}", "IdleHint", g_variant_new_boolean(TRUE));
  unref(must_call(system, kLogin, kSessionPath, kMock, "UpdateProperties",
                  g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &other)));
  set_locked_hint(system, false);
  ASSERT_TRUE(soon([&] { return rig.session() == SessionState::Active; }));

  EXPECT_EQ(rig.wakes.load(), 4) << "each change wakes the tracker once";
  EXPECT_EQ(rig.main_runs(), 4) << "every notification ran through the main-thread runner";
  g_object_unref(system);
}

TEST(LinuxPresence, ScreenSaverActiveChangedIsTheLock) {
  GDBusConnection* session = test_bus(G_BUS_TYPE_SESSION);
  ASSERT_NE(session, nullptr);
  PresenceRig rig;
  for (const bool active : {true, false}) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(session, nullptr, "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "ActiveChanged",
                                              g_variant_new("(b)", active), nullptr));
    EXPECT_TRUE(soon([&] {
      return rig.session() == (active ? SessionState::Locked : SessionState::Active);
    })) << active;
  }
  g_object_unref(session);
}

TEST(LinuxPresence, IdleFallsBackToLogindWithoutAnXServer) {
  GDBusConnection* system = test_bus(G_BUS_TYPE_SYSTEM);
  ASSERT_NE(system, nullptr);
  auto options = options_for_test();
  options.x_display = ":4242";  // nobody there
  os::LinuxDesktop desktop(options);
  auto services = desktop.services();
  GVariantBuilder active;
  g_variant_builder_init(&active, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&active, "{sv}", "IdleHint", g_variant_new_boolean(FALSE));
  unref(must_call(system, kLogin, kSessionPath, kMock, "UpdateProperties",
                  g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &active)));
  EXPECT_EQ(app::mac_idle_ms(services.idle), 0) << "not idle by the session's hint";

  const auto since_us = static_cast<guint64>(g_get_real_time() - 90'000'000);
  GVariantBuilder idle;
  g_variant_builder_init(&idle, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&idle, "{sv}", "IdleHint", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&idle, "{sv}", "IdleSinceHint", g_variant_new_uint64(since_us));
  unref(must_call(system, kLogin, kSessionPath, kMock, "UpdateProperties",
                  g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &idle)));
  const auto ms = app::mac_idle_ms(services.idle);
  ASSERT_TRUE(ms.has_value());
  EXPECT_GE(*ms, 90'000);
  EXPECT_LT(*ms, 100'000);
  g_object_unref(system);
}

// --- Wi-Fi ---

TEST(LinuxWifi, TheActiveAccessPointNamesTheNetwork) {
  GDBusConnection* system = test_bus(G_BUS_TYPE_SYSTEM);
  ASSERT_NE(system, nullptr);
  os::LinuxDesktop desktop(options_for_test());
  auto services = desktop.services();
  auto read = [&] { return app::read_wifi_status(services.location, services.wifi); };
  EXPECT_EQ(read(), (WifiReading{std::nullopt, LocationAccess::Granted})) << "not connected";

  const std::string device = string_reply(must_call(system, kNm, kNmPath, kMock, "AddWiFiDevice",
                                                    g_variant_new("(ssu)", "wifi0", "wlan0", 100)));
  ASSERT_FALSE(device.empty());
  std::vector<std::string> connections;
  const std::pair<std::string, const char*> networks[] = {{"office", "Office"},
                                                          {"cafe", "Caf\xC3\xA9 Lumen"}};
  for (const auto& [name, ssid] : networks) {
    const std::string ap =
        string_reply(must_call(system, kNm, kNmPath, kMock, "AddAccessPoint",
                               g_variant_new("(ssssuuuyu)", device.c_str(), ("ap_" + name).c_str(),
                                             ssid, "00:11:22:33:44:55", 2, 2437, 54000, 80, 0)));
    const std::string connection = string_reply(
        must_call(system, kNm, kNmPath, kMock, "AddWiFiConnection",
                  g_variant_new("(ssss)", device.c_str(), ("conn_" + name).c_str(), ssid, "")));
    connections.push_back(connection);
    const std::string active = string_reply(
        must_call(system, kNm, kNmPath, kMock, "AddActiveConnection",
                  g_variant_new_parsed("([%o], %o, %o, %s, %u)", device.c_str(), connection.c_str(),
                                       ap.c_str(), ("active_" + name).c_str(), 2U)));
    EXPECT_EQ(read(), (WifiReading{ssid, LocationAccess::Granted}));
    unref(must_call(system, kNm, kNmPath, kMock, "RemoveActiveConnection",
                    g_variant_new("(ss)", device.c_str(), active.c_str())));
  }
  EXPECT_EQ(read().ssid, std::nullopt);
  g_object_unref(system);
}

TEST(LinuxWifi, WithoutNetworkManagerTheReadingIsUnavailable) {
  os::NetworkManagerWifi no_bus(nullptr);
  EXPECT_EQ(app::read_wifi_status(no_bus, no_bus),
            (WifiReading{std::nullopt, LocationAccess::Unavailable}));
}

// --- Notifications ---

// The daemon's Notify calls, oldest first (owned by the caller).
std::vector<GVariant*> notify_calls(GDBusConnection* session) {
  std::vector<GVariant*> out;
  GVariant* reply =
      must_call(session, kNotifications, kNotificationsPath, kMock, "GetCalls", nullptr);
  if (reply == nullptr) return out;
  GVariant* calls = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    const gchar* method = nullptr;
    g_variant_get_child(call, 1, "&s", &method);
    if (std::string_view(method) == "Notify") {
      GVariant* args = g_variant_get_child_value(call, 2);
      out.push_back(args);
    }
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(reply);
  return out;
}

std::string notify_arg_string(GVariant* args, gsize index) {
  GVariant* boxed = g_variant_get_child_value(args, index);
  GVariant* value = g_variant_get_variant(boxed);
  std::string out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    out = g_variant_get_string(value, nullptr);
  } else {
    gchar* printed = g_variant_print(value, FALSE);
    out = printed;
    g_free(printed);
  }
  g_variant_unref(value);
  g_variant_unref(boxed);
  return out;
}

void daemon_signal(GDBusConnection* session, const char* name, GVariant* args) {
  unref(must_call(session, kNotifications, kNotificationsPath, kMock, "EmitSignal",
                  g_variant_new("(sss@av)", kNotifications, name,
                                std::string_view(name) == "ActionInvoked" ? "us" : "uu", args)));
}

GVariant* signal_args(guint32 id, GVariant* second) {
  GVariant* items[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                       g_variant_new_variant(second)};
  return g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2);
}

TEST(LinuxNotifications, ButtonsClicksAndDismissalsBecomeReplies) {
  GDBusConnection* session = test_bus(G_BUS_TYPE_SESSION);
  ASSERT_NE(session, nullptr);
  unref(must_call(session, kNotifications, kNotificationsPath, kMock, "ClearCalls", nullptr));
  os::LinuxDesktop desktop(options_for_test());
  auto sleeper = std::make_shared<runtime::VirtualSleeper>();
  app::NotificationBridge bridge(desktop.notifications(), sleeper);
  std::mutex mutex;
  std::vector<app::NotificationReply> replies;
  ASSERT_TRUE(app::setup_notifications(bridge, [&](app::NotificationReply reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
  }));
  auto reply_count = [&] {
    std::lock_guard lock(mutex);
    return replies.size();
  };

  const app::LocalNotification nudge{"nudge-1",
                                     "nudge.rule-7",
                                     "Still on the report?",
                                     "Tell us",
                                     {{"yes", "Yes", false}, {"open", "Open UVY", true}}};
  ASSERT_TRUE(app::post_notification(bridge, true, nudge).has_value());
  ASSERT_TRUE(soon([&] {
    auto calls = notify_calls(session);
    const bool posted = calls.size() == 1;
    for (auto* call : calls) g_variant_unref(call);
    return posted;
  }));
  auto calls = notify_calls(session);
  // app name, replaces id, icon, summary, body, actions, hints, time-out
  EXPECT_EQ(notify_arg_string(calls[0], 0), "UVY");
  EXPECT_EQ(notify_arg_string(calls[0], 3), "Still on the report?");
  EXPECT_EQ(notify_arg_string(calls[0], 4), "Tell us");
  EXPECT_EQ(notify_arg_string(calls[0], 5), "['default', 'UVY', 'yes', 'Yes', 'open', 'Open UVY']");
  for (auto* call : calls) g_variant_unref(call);

  // The mock numbers its notifications from 1.
  daemon_signal(session, "ActionInvoked", signal_args(1, g_variant_new_string("yes")));
  // The server closes it after the press: no dismissal follows.
  daemon_signal(session, "NotificationClosed", signal_args(1, g_variant_new_uint32(2)));
  ASSERT_TRUE(soon([&] { return reply_count() == 1; }));

  ASSERT_TRUE(app::post_notification(bridge, true, {"nudge-2", "nudge.rule-7", "B", "", {}}));
  ASSERT_TRUE(app::post_notification(bridge, true, {"nudge-3", "nudge.rule-7", "C", "", {}}));
  ASSERT_TRUE(app::post_notification(bridge, true, {"nudge-4", "nudge.rule-7", "D", "", {}}));
  ASSERT_TRUE(soon([&] {
    auto all = notify_calls(session);
    const bool posted = all.size() == 4;
    for (auto* call : all) g_variant_unref(call);
    return posted;
  }));
  daemon_signal(session, "NotificationClosed", signal_args(2, g_variant_new_uint32(2)));
  daemon_signal(session, "ActionInvoked", signal_args(3, g_variant_new_string("default")));
  // Expired, and another program's notification: no answer of the user's.
  daemon_signal(session, "NotificationClosed", signal_args(4, g_variant_new_uint32(1)));
  daemon_signal(session, "ActionInvoked", signal_args(99, g_variant_new_string("yes")));
  ASSERT_TRUE(soon([&] { return reply_count() >= 3; }));
  g_usleep(200'000);

  std::lock_guard lock(mutex);
  ASSERT_EQ(replies.size(), 3U);
  EXPECT_EQ(replies[0].id, "nudge-1");
  EXPECT_EQ(replies[0].action, app::ReplyAction::pressed("yes"));
  EXPECT_EQ(replies[1].id, "nudge-2");
  EXPECT_EQ(replies[1].action, app::ReplyAction::dismissed());
  EXPECT_EQ(replies[2].id, "nudge-3");
  EXPECT_EQ(replies[2].action, app::ReplyAction::clicked());
  EXPECT_GT(replies[0].at, 0);
  g_object_unref(session);
}

TEST(LinuxNotifications, ASecondPostReplacesAndPermissionsAnswerAuthorised) {
  GDBusConnection* session = test_bus(G_BUS_TYPE_SESSION);
  ASSERT_NE(session, nullptr);
  unref(must_call(session, kNotifications, kNotificationsPath, kMock, "ClearCalls", nullptr));
  os::LinuxDesktop desktop(options_for_test());
  auto sleeper = std::make_shared<runtime::VirtualSleeper>();
  app::NotificationBridge bridge(desktop.notifications(), sleeper);
  ASSERT_TRUE(app::setup_notifications(bridge, [](app::NotificationReply) {}));
  EXPECT_EQ(app::read_notification_permission(bridge, true),
            app::NotificationPermission::Authorized);
  EXPECT_TRUE(app::request_notification_permission(bridge, true));

  const app::LocalNotification countdown{"countdown", "countdown.due", "Tea", "3 min", {}};
  ASSERT_TRUE(app::post_notification(bridge, true, countdown));
  ASSERT_TRUE(soon([&] {
    auto all = notify_calls(session);
    const bool posted = all.size() == 1;
    for (auto* call : all) g_variant_unref(call);
    return posted;
  }));
  ASSERT_TRUE(app::post_notification(bridge, true, countdown));
  ASSERT_TRUE(soon([&] {
    auto all = notify_calls(session);
    const bool posted = all.size() == 2;
    for (auto* call : all) g_variant_unref(call);
    return posted;
  }));
  auto all = notify_calls(session);
  EXPECT_EQ(notify_arg_string(all[0], 1), "0");
  EXPECT_NE(notify_arg_string(all[1], 1), "0") << "the second post names the first";
  for (auto* call : all) g_variant_unref(call);
  g_object_unref(session);
}

TEST(LinuxNotifications, WithoutASessionBusNotificationsAreOff) {
  os::GlibLoop loop;
  auto center = std::make_shared<os::FreedesktopNotificationCenter>(loop, nullptr, "id", "UVY");
  loop.start();
  auto sleeper = std::make_shared<runtime::VirtualSleeper>();
  app::NotificationBridge bridge(center, sleeper);
  EXPECT_FALSE(app::setup_notifications(bridge, [](app::NotificationReply) {}));
}

// --- Microphone and camera ---

TEST(LinuxMedia, ACaptureStreamOfAnotherProcessIsMicrophoneUse) {
  os::PulseCaptureStreams audio;
  TempDir dir;
  os::VideoDeviceUse camera(dir.path());
  os::X11Desktop x(std::string(":4242"));
  auto use = [&] { return app::mac_media_use(::getpid(), audio, camera, x); };
  ASSERT_TRUE(soon([&] { return audio.snapshot().ready; })) << "no sound server";
  EXPECT_EQ(use(), (MediaUse{{}, false, false, true}));

  {
    Process recorder({"parecord", "--device=microphone", "/dev/null"});
    ASSERT_TRUE(soon([&] { return use().mic; }));
    EXPECT_EQ(use(), (MediaUse{{"parecord"}, true, false, true}));
  }
  EXPECT_TRUE(soon([&] { return !use().mic; })) << "the stream ended with its process";

  // A sink's monitor is not a microphone.
  Process monitor({"parecord", "--device=silence.monitor", "/dev/null"});
  g_usleep(500'000);
  EXPECT_FALSE(use().mic);
}

TEST(LinuxMedia, AVideoDeviceHeldOpenByAnotherProcessIsCameraUse) {
  TempDir dir;
  const auto device = dir.path() / "video0";
  { std::ofstream(device) << ""; }
  std::ofstream(dir.path() / "vbi0") << "";
  os::VideoDeviceUse camera(dir.path());
  os::PulseCaptureStreams audio;
  os::X11Desktop x(std::string(":4242"));
  auto use = [&] { return app::mac_media_use(::getpid(), audio, camera, x); };

  // This process's own use does not count.
  const int own = ::open(device.c_str(), O_RDONLY);
  EXPECT_FALSE(use().camera);
  {
    Process holder({"/bin/sh", "-c", "exec sleep 600 <\"$0\"", device.string()});
    EXPECT_TRUE(soon([&] { return use().camera; }));
    EXPECT_FALSE(use().apps_exact) << "a camera makes the reading inexact";
  }
  EXPECT_FALSE(use().camera);
  ::close(own);
}

}  // namespace
}  // namespace uvy::testing
