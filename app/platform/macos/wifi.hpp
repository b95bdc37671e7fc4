#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/os/probes.hpp"
#include "host/event_sink.hpp"
#include "platform/os/location.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/plugins/opener.hpp"

// The Wi-Fi network as a hint of place. macOS names the network only to applications allowed
// to use Location Services, so the reading always comes with the state of that permission.
namespace uvy::app {

inline constexpr std::string_view kWifiChangedEvent = "wifi://changed";
inline constexpr std::string_view kWifiUnavailable = "wifi_unavailable";
inline constexpr std::string_view kSettingsUnavailable = "settings_unavailable";
inline constexpr std::string_view kLocationSettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices";
inline constexpr std::chrono::milliseconds kWifiAllowPoll{500};
inline constexpr std::chrono::seconds kWifiAllowWait{60};

std::string_view location_access_text(LocationAccess access);

// The reading as the front end sees it.
struct WifiStatus {
  std::optional<std::string> name;  // only when access is granted and a name was read
  LocationAccess access = LocationAccess::Unavailable;
  std::string os = "mac";

  bool operator==(const WifiStatus&) const = default;
};

WifiStatus wifi_status_from_reading(const WifiReading& reading);
// {"name", "access", "os"} in that order.
json::Value wifi_status_json(const WifiStatus& status);
// To every window; false when the shell could not emit (callers ignore it).
bool emit_wifi_changed(host::EventSink& events, const WifiStatus& status);

// Never fails: every problem is denied, unavailable or no name. Any thread.
WifiReading read_wifi_status(os::LocationServices& location, os::WifiClient& wifi);

// Main thread only. The manager is kept for the life of the thread, so that the system's
// question stays attached to a live one.
void request_location_access(os::LocationServices& location);

class MacPlaceProbe final : public PlaceProbe {
 public:
  MacPlaceProbe(os::LocationServices& location, os::WifiClient& wifi)
      : location_(location), wifi_(wifi) {}
  std::expected<WifiReading, PlatformError> current_wifi() override {
    return read_wifi_status(location_, wifi_);
  }

 private:
  os::LocationServices& location_;
  os::WifiClient& wifi_;
};

// Schedules work on the main thread; false when it cannot be scheduled. The shell's run_on_main.
using RunOnMain = std::function<bool(std::function<void()>)>;

using WifiAnswer = std::expected<WifiStatus, std::string_view>;

// The `wifi_status` command: the reading, taken on the blocking pool.
boost::asio::awaitable<WifiAnswer> wifi_status(runtime::Runtime& runtime,
                                               os::LocationServices& location,
                                               os::WifiClient& wifi);

// The `wifi_allow` command: asks for the permission when it is undecided and waits up to 60 s
// (measured on `sleeper`, polling every 500 ms) for the decision, then emits and answers the
// final reading. A decided permission is answered at once, without an event.
boost::asio::awaitable<WifiAnswer> wifi_allow(runtime::Runtime& runtime,
                                              os::LocationServices& location, os::WifiClient& wifi,
                                              RunOnMain run_on_main, runtime::Sleeper& sleeper,
                                              host::EventSink& events);

// The same through the application shell: its main loop, its runtime and its events.
boost::asio::awaitable<WifiAnswer> wifi_allow(shell::AppHandle app, os::LocationServices& location,
                                              os::WifiClient& wifi);

// The `wifi_open_settings` command: the Location Services page of the privacy settings, through
// the shell's URL opener; the opener's own failure text is dropped.
std::expected<void, std::string_view> wifi_open_settings(shell::UrlOpener& opener);

}  // namespace uvy::app
