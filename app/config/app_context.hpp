#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/config/access.hpp"
#include "app/config/assets.hpp"
#include "app/config/build_settings.hpp"
#include "app/config/config_error.hpp"
#include "app/config/identity.hpp"
#include "app/config/manifests.hpp"
#include "app/config/security_policy.hpp"
#include "app/config/windows.hpp"

// The application's built-in configuration, built once at start-up and handed to the shell.
namespace uvy::app::config {

struct AppConfiguration {
  SecurityPolicy security;
  std::vector<WindowDefinition> windows;  // "main", then "tray"
  std::optional<std::string> tray_icon_settings;
  bool macos_private_api = false;
  bool global_script_object = false;
  bool linux_application_id = false;
  BundleSettings bundle;
  std::string identifier;
  BuildSettings build;
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  PluginSettings plugins;
};

struct AccessControl {
  ManifestMap manifests;
  AccessTable table;
  // Resolved scopes, filled from the table's scope maps (both empty here).
  std::map<std::uint64_t, ScopeValues> command_scope_cache;
  std::map<std::string, ScopeValues> global_scope_cache;
};

struct AppContext {
  AppConfiguration configuration;
  PackageIdentity package;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<RawImage> default_window_icon;
  std::optional<RawImage> tray_icon;
  AccessControl access_control;
  EmbeddedAssets assets;
  std::optional<std::vector<std::string>> plugin_scripts;
};

// The permission manifests from the generated namespace rows, inserted in key order.
std::expected<ManifestMap, ConfigError> build_manifests(std::span<const tables::NamespaceRow> rows);

// Everything the shell needs besides the application's own plugins and commands. Its only input
// is the asset table, which it copies.
std::expected<AppContext, ConfigError> build_app_context(const AssetTable& assets);
std::expected<AppContext, ConfigError> build_app_context_thunk(const AssetTable& assets);

}  // namespace uvy::app::config
