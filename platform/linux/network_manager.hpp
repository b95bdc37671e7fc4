#pragma once

#include <gio/gio.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/os/location.hpp"

// The Wi-Fi network from NetworkManager on the system bus: the access point of the first active
// wireless connection. Linux asks no location permission for it, so location access always
// answers authorised; without NetworkManager the Wi-Fi client counts as missing, which the place
// probe reports as unavailable.
namespace uvy::os {

class NetworkManagerWifi final : public WifiClient, public LocationServices {
 public:
  // `system` may be null.
  explicit NetworkManagerWifi(GDBusConnection* system) : system_(system) {}

  bool client_class_available() override;
  std::optional<std::string> current_ssid() override;

  bool location_services_enabled() override { return true; }
  LocationManagerRef new_manager() override { return 1; }
  std::int32_t authorization_status(LocationManagerRef) override { return kAuthorizationWhenInUse; }
  void request_when_in_use_authorization(LocationManagerRef) override {}
  void release_manager(LocationManagerRef) override {}

 private:
  GDBusConnection* system_;
  std::atomic<bool> reported_missing_{false};
};

}  // namespace uvy::os
