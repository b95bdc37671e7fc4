#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Location Services (CLLocationManager) and the Wi-Fi client (CoreWLAN).
namespace uvy::os {

using LocationManagerRef = std::uint64_t;

// CLAuthorizationStatus values; the system may report others.
inline constexpr std::int32_t kAuthorizationNotDetermined = 0;
inline constexpr std::int32_t kAuthorizationRestricted = 1;
inline constexpr std::int32_t kAuthorizationDenied = 2;
inline constexpr std::int32_t kAuthorizationAlways = 3;
inline constexpr std::int32_t kAuthorizationWhenInUse = 4;

class LocationServices {
 public:
  virtual ~LocationServices() = default;
  virtual bool location_services_enabled() = 0;
  // An owned manager.
  virtual LocationManagerRef new_manager() = 0;
  virtual std::int32_t authorization_status(LocationManagerRef manager) = 0;
  // Asks the user, on the main thread; the answer arrives later.
  virtual void request_when_in_use_authorization(LocationManagerRef manager) = 0;
  virtual void release_manager(LocationManagerRef manager) = 0;
};

class WifiClient {
 public:
  virtual ~WifiClient() = default;
  // Whether the CWWiFiClient class exists on this system.
  virtual bool client_class_available() = 0;
  // The shared client's interface's SSID as UTF-8; none when the client, the interface or the
  // SSID is nil.
  virtual std::optional<std::string> current_ssid() = 0;
};

}  // namespace uvy::os
