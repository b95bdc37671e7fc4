#include "platform/linux/network_manager.hpp"

#include <cstring>
#include <vector>

#include "platform/linux/desktop_bus.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {

constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux::network";
constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";

std::string string_of(GVariant* value) {
  std::string out;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    out = g_variant_get_string(value, nullptr);
  }
  if (value != nullptr) g_variant_unref(value);
  return out;
}

std::string path_of(GVariant* value) {
  std::string out;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(value, nullptr);
  }
  if (value != nullptr) g_variant_unref(value);
  return out;
}

}  // namespace

bool NetworkManagerWifi::client_class_available() {
  if (system_ == nullptr) return false;
  GVariant* owner = g_dbus_connection_call_sync(
      system_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kNm), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      1000, nullptr, nullptr);
  gboolean has = FALSE;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  if (has == FALSE && !reported_missing_.exchange(true)) {
    log::warn(kTarget, "NetworkManager is not on the system bus: the Wi-Fi network is unknown");
  } else if (has != FALSE && reported_missing_.exchange(false)) {
    log::info(kTarget, "NetworkManager is back on the system bus");
  }
  return has != FALSE;
}

std::optional<std::string> NetworkManagerWifi::current_ssid() {
  GVariant* list = get_property(system_, kNm, kNmPath, kNm, "ActiveConnections");
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> connections;
  if (g_variant_is_of_type(list, G_VARIANT_TYPE("ao"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) connections.emplace_back(path);
  }
  g_variant_unref(list);
  for (const auto& connection : connections) {
    if (string_of(get_property(system_, kNm, connection.c_str(), kActive, "Type")) !=
        "802-11-wireless") {
      continue;
    }
    // A wireless connection's specific object is its access point.
    const std::string ap =
        path_of(get_property(system_, kNm, connection.c_str(), kActive, "SpecificObject"));
    if (ap.empty() || ap == "/") continue;
    GVariant* ssid = get_property(system_, kNm, ap.c_str(), kAccessPoint, "Ssid");
    if (ssid == nullptr) continue;
    std::optional<std::string> name;
    if (g_variant_is_of_type(ssid, G_VARIANT_TYPE_BYTESTRING)) {
      gsize size = 0;
      const auto* bytes =
          static_cast<const char*>(g_variant_get_fixed_array(ssid, &size, sizeof(guchar)));
      std::string raw(bytes, size);
      // An SSID is any 32 bytes; a name that is not UTF-8 is shown with replacement characters.
      gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
      name = valid;
      g_free(valid);
    }
    g_variant_unref(ssid);
    if (name) return name;
  }
  return std::nullopt;
}

}  // namespace uvy::os
