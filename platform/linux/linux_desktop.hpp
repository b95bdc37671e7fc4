#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/desktop_bus.hpp"
#include "platform/linux/logind.hpp"
#include "platform/linux/network_manager.hpp"
#include "platform/linux/notifications.hpp"
#include "platform/linux/pulse_capture.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/os/desktop.hpp"
#include "platform/os/idle.hpp"

// The desktop of the person running the program, behind every interface the probes call: X11
// (or XWayland) for applications, windows, displays and idle time; logind and the screen saver
// for sleep, lock and, without X or under Wayland, idle time; NetworkManager for the Wi-Fi
// network; the sound server and the video devices for microphone and camera use; and the
// freedesktop notification service. A service that is missing is one log line and the probes'
// "nothing there" answers.
namespace uvy::os {

struct LinuxDesktopOptions {
  // None: $DISPLAY.
  std::optional<std::string> x_display;
  std::filesystem::path video_folder = "/dev";
  // The notification service's application name and desktop entry.
  std::string app_name = "UVY";
  std::string identifier;
};

// Idle time from the X server, else (no X, Wayland, no XScreenSaver) from logind.
class LinuxIdle final : public IdleSource {
 public:
  LinuxIdle(X11Desktop& x11, LogindPresence& logind, bool wayland)
      : x11_(x11), logind_(logind), wayland_(wayland) {}
  double seconds_since_last_event(std::int32_t source_state, std::uint32_t event_type) override;

 private:
  X11Desktop& x11_;
  LogindPresence& logind_;
  bool wayland_;
};

class LinuxDesktop {
 public:
  explicit LinuxDesktop(LinuxDesktopOptions options);
  ~LinuxDesktop();
  LinuxDesktop(const LinuxDesktop&) = delete;
  LinuxDesktop& operator=(const LinuxDesktop&) = delete;

  DesktopServices services();
  std::shared_ptr<NotificationCenter> notifications() { return notifications_; }
  // From now on the workspace notifications run through `runner` (the main thread).
  void deliver_on(MainRunner runner);

  X11Desktop& x11() { return *x11_; }

 private:
  GlibLoop loop_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  BusNotificationCentre workspace_centre_;
  BusNotificationCentre distributed_centre_;
  std::unique_ptr<X11Desktop> x11_;
  std::unique_ptr<LogindPresence> logind_;
  std::unique_ptr<LinuxIdle> idle_;
  std::unique_ptr<NetworkManagerWifi> wifi_;
  std::unique_ptr<PulseCaptureStreams> audio_;
  std::unique_ptr<VideoDeviceUse> camera_;
  std::shared_ptr<FreedesktopNotificationCenter> notifications_;
};

// Whether this is a Wayland session (its windows are not visible to X clients).
bool wayland_session();

}  // namespace uvy::os
