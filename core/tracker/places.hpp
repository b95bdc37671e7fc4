#pragma once

#include <string>
#include <vector>

namespace uvy {

// A place the user named, recognised by the Wi-Fi networks that mean it.
struct WifiPlace {
  std::string id;  // UUID text
  std::vector<std::string> wifi_names;

  bool operator==(const WifiPlace&) const = default;
};

struct PlaceList {
  std::vector<WifiPlace> places;
  bool on = false;  // place detection is switched on

  bool operator==(const PlaceList&) const = default;
};

}  // namespace uvy
