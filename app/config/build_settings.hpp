#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/config_error.hpp"

// Where the front end comes from, how the application is packaged, and the settings the
// deep-link and updater plugins start with.
namespace uvy::app::config {

inline constexpr std::string_view kDevAddressText = "http://localhost:5173/";
inline constexpr std::string_view kFrontendFolder = "../dist";
inline constexpr std::string_view kLinkScheme = "uvy";
inline constexpr std::string_view kUpdatePath =
    "/desktop/update/{{target}}/{{arch}}/{{current_version}}";

struct DevAddress {
  std::string text;
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

std::expected<DevAddress, ConfigError> parse_dev_address(std::string_view text);

struct BuildSettings {
  DevAddress dev_address;
  std::string frontend_folder;
  std::vector<std::string> before_dev_commands, before_build_commands;  // none
  std::vector<std::string> additional_watch_folders;                    // none
  std::vector<std::string> features;                                    // none
};

struct Position {
  std::uint32_t x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

struct DiskImageLayout {
  std::uint32_t window_width = 0, window_height = 0;
  Position app_position;
  Position applications_link_position;
};

// Packaging only; nothing reads these at run time.
struct BundleSettings {
  std::vector<std::string> icons;
  std::string rpm_release;
  std::string macos_minimum_system_version;
  DiskImageLayout macos_disk_image_layout;
  std::string ios_minimum_system_version;
  std::uint32_t android_minimum_sdk = 0;
};

BundleSettings bundle_settings();

// Plugin name to its settings; JSON objects keep their keys in byte order.
using PluginSettings = std::map<std::string, nlohmann::json>;

// "https://" + the service host + the update path (in builds against the dev service, its own
// scheme and host).
std::string update_endpoint_template();
// The update public key: a build setting whose default is the configured key.
std::string_view update_public_key();

PluginSettings plugin_settings();

struct UpdateTarget {
  std::string target;  // the operating system: "darwin", "linux", ...
  std::string arch;    // "x86_64", "aarch64", ...
  std::string current_version;
};

// The operating system and processor this program was built for, with the given version.
UpdateTarget update_target_for_this_build(std::string current_version);

// The request address: each "{{target}}", "{{arch}}" and "{{current_version}}" replaced.
std::string fill_update_endpoint(std::string_view endpoint_template, const UpdateTarget& target);

}  // namespace uvy::app::config
