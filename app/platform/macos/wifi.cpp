#include "app/platform/macos/wifi.hpp"

#include <boost/system/system_error.hpp>

#include <exception>

#include "app/lib/base/shell_event_sink.hpp"

namespace uvy::app {

std::string_view location_access_text(LocationAccess access) {
  switch (access) {
    case LocationAccess::Granted:
      return "granted";
    case LocationAccess::Prompt:
      return "prompt";
    case LocationAccess::Denied:
      return "denied";
    case LocationAccess::Unavailable:
      break;
  }
  return "unavailable";
}

WifiStatus wifi_status_from_reading(const WifiReading& reading) {
  WifiStatus status;
  status.access = reading.access;
  if (reading.access == LocationAccess::Granted && reading.ssid && !reading.ssid->empty()) {
    status.name = reading.ssid;
  }
  return status;
}

json::Value wifi_status_json(const WifiStatus& status) {
  json::Value out = json::Value::object();
  out["name"] = status.name ? json::Value(*status.name) : json::Value(nullptr);
  out["access"] = location_access_text(status.access);
  out["os"] = status.os;
  return out;
}

bool emit_wifi_changed(host::EventSink& events, const WifiStatus& status) {
  return events.emit_all(kWifiChangedEvent, wifi_status_json(status));
}

WifiReading read_wifi_status(os::LocationServices& location, os::WifiClient& wifi) {
  if (!location.location_services_enabled()) return {std::nullopt, LocationAccess::Denied};
  const os::LocationManagerRef manager = location.new_manager();
  const std::int32_t status = location.authorization_status(manager);
  location.release_manager(manager);
  switch (status) {
    case os::kAuthorizationNotDetermined:
      return {std::nullopt, LocationAccess::Prompt};
    case os::kAuthorizationRestricted:
    case os::kAuthorizationDenied:
      return {std::nullopt, LocationAccess::Denied};
    case os::kAuthorizationAlways:
    case os::kAuthorizationWhenInUse:
      break;
    default:
      return {std::nullopt, LocationAccess::Unavailable};
  }
  if (!wifi.client_class_available()) return {std::nullopt, LocationAccess::Unavailable};
  auto ssid = wifi.current_ssid();
  if (ssid && ssid->empty()) ssid.reset();
  return {std::move(ssid), LocationAccess::Granted};
}

void request_location_access(os::LocationServices& location) {
  // One manager per thread and services object; in the application, the main thread's one.
  thread_local os::LocationServices* owner = nullptr;
  thread_local os::LocationManagerRef manager = 0;
  if (owner != &location) {
    owner = &location;
    manager = location.new_manager();
  }
  location.request_when_in_use_authorization(manager);
}

boost::asio::awaitable<WifiAnswer> wifi_status(runtime::Runtime& runtime,
                                               os::LocationServices& location,
                                               os::WifiClient& wifi) {
  auto read = [&location, &wifi] { return read_wifi_status(location, wifi); };
  try {
    const WifiReading reading = co_await runtime.run_blocking(read);
    co_return wifi_status_from_reading(reading);
  } catch (const boost::system::system_error&) {
    throw;  // the task was aborted
  } catch (const std::exception&) {
  }
  co_return std::unexpected(kWifiUnavailable);
}

boost::asio::awaitable<WifiAnswer> wifi_allow(runtime::Runtime& runtime,
                                              os::LocationServices& location, os::WifiClient& wifi,
                                              RunOnMain run_on_main, runtime::Sleeper& sleeper,
                                              host::EventSink& events) {
  auto read = [&location, &wifi] { return read_wifi_status(location, wifi); };
  WifiReading reading;
  bool failed = false;
  try {
    reading = co_await runtime.run_blocking(read);
  } catch (const boost::system::system_error&) {
    throw;  // the task was aborted
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) co_return std::unexpected(kWifiUnavailable);
  if (reading.access != LocationAccess::Prompt) co_return wifi_status_from_reading(reading);

  const bool scheduled = run_on_main([&location] { request_location_access(location); });
  if (!scheduled) co_return std::unexpected(kWifiUnavailable);

  // The main thread stays free to show the system's question; only reads happen here.
  const auto start = sleeper.now();
  try {
    for (;;) {
      reading = co_await runtime.run_blocking(read);
      if (reading.access != LocationAccess::Prompt) break;
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(sleeper.now() - start);
      if (waited >= kWifiAllowWait) break;
      co_await sleeper.sleep(kWifiAllowPoll);
    }
  } catch (const boost::system::system_error&) {
    throw;  // the task was aborted
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) co_return std::unexpected(kWifiUnavailable);
  const WifiStatus status = wifi_status_from_reading(reading);
  (void)emit_wifi_changed(events, status);
  co_return status;
}

boost::asio::awaitable<WifiAnswer> wifi_allow(shell::AppHandle app, os::LocationServices& location,
                                              os::WifiClient& wifi) {
  const std::shared_ptr<runtime::Runtime> rt = app.runtime();
  const std::shared_ptr<runtime::Sleeper> sleeper = rt->sleeper();
  ShellEventSink events(app);
  RunOnMain run_on_main = [app](std::function<void()> job) {
    return app.run_on_main(std::move(job));
  };
  co_return co_await wifi_allow(*rt, location, wifi, std::move(run_on_main), *sleeper, events);
}

std::expected<void, std::string_view> wifi_open_settings(shell::UrlOpener& opener) {
  if (!opener.open_url(kLocationSettingsUrl)) return std::unexpected(kSettingsUnavailable);
  return {};
}

}  // namespace uvy::app
