#include "platform/linux/linux_desktop.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {
constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux";
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::strcmp(type, "wayland") == 0) return true;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && display[0] != '\0';
}

double LinuxIdle::seconds_since_last_event(std::int32_t, std::uint32_t) {
  // Under Wayland the X server sees only its own clients' input.
  if (!wayland_) {
    if (const auto ms = x11_.idle_ms()) return static_cast<double>(*ms) / 1000.0;
  }
  if (const auto seconds = logind_.idle_seconds()) return *seconds;
  return std::numeric_limits<double>::quiet_NaN();
}

LinuxDesktop::LinuxDesktop(LinuxDesktopOptions options) {
  const bool wayland = wayland_session();
  if (wayland) {
    log::info(kTarget,
              "a Wayland session: windows only through XWayland, idle and lock from logind");
  }
  system_ = connect_bus(G_BUS_TYPE_SYSTEM, "sleep, lock and the Wi-Fi network are");
  session_ = connect_bus(G_BUS_TYPE_SESSION, "notifications and the screen saver are");
  x11_ = std::make_unique<X11Desktop>(options.x_display);
  logind_ = std::make_unique<LogindPresence>(loop_, system_, session_, workspace_centre_,
                                             distributed_centre_);
  idle_ = std::make_unique<LinuxIdle>(*x11_, *logind_, wayland);
  wifi_ = std::make_unique<NetworkManagerWifi>(system_);
  audio_ = std::make_unique<PulseCaptureStreams>();
  camera_ = std::make_unique<VideoDeviceUse>(options.video_folder);
  notifications_ = std::make_shared<FreedesktopNotificationCenter>(
      loop_, session_, options.identifier, options.app_name);
  loop_.start();
}

LinuxDesktop::~LinuxDesktop() {
  // No signal arrives once the loop is stopped; the subscriptions go before their connections.
  loop_.stop();
  notifications_.reset();
  logind_.reset();
  if (system_ != nullptr) g_object_unref(system_);
  if (session_ != nullptr) g_object_unref(session_);
}

DesktopServices LinuxDesktop::services() {
  return DesktopServices{*x11_,
                         workspace_centre_,
                         distributed_centre_,
                         *x11_,
                         *x11_,
                         *x11_,
                         *idle_,
                         *audio_,
                         *camera_,
                         *wifi_,
                         *wifi_};
}

void LinuxDesktop::deliver_on(MainRunner runner) {
  workspace_centre_.set_main_runner(runner);
  distributed_centre_.set_main_runner(std::move(runner));
}

}  // namespace uvy::os
