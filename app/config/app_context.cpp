#include "app/config/app_context.hpp"

namespace uvy::app::config {

std::expected<ManifestMap, ConfigError> build_manifests(
    std::span<const tables::NamespaceRow> rows) {
  ManifestMap out;
  for (const auto& row : rows) {
    std::string name(row.name);
    NamespaceManifest manifest;
    manifest.default_group =
        PermissionGroup{"default", "", {row.default_members.begin(), row.default_members.end()}};
    for (const auto& rule_row : row.rules) {
      PermissionRule rule;
      rule.identifier = std::string(rule_row.identifier);
      if (!rule_row.allowed.empty()) rule.allowed_commands.emplace_back(rule_row.allowed);
      if (!rule_row.denied.empty()) rule.denied_commands.emplace_back(rule_row.denied);
      if (rule_row.has_scope_allow) {
        std::vector<ScopeValue> values;
        for (std::string_view text : rule_row.scope_allow) {
          auto value = ScopeValue::parse(text, nullptr, false);
          if (value.is_discarded()) return std::unexpected(ConfigError::BadScopeValue);
          values.push_back(std::move(value));
        }
        rule.scope_allow = std::move(values);
      }
      manifest.permissions.emplace_hint(manifest.permissions.end(),
                                        std::string(rule_row.identifier), std::move(rule));
    }
    out.emplace_hint(out.end(), std::move(name), std::move(manifest));
  }
  return out;
}

std::expected<AppContext, ConfigError> build_app_context(const AssetTable& assets) {
  std::string product_name(kProductName);
  std::string identifier(kIdentifier);
  std::vector<WindowDefinition> windows = configured_windows();

  SecurityPolicy security;
  security.content_policy = content_policy_from_rows(tables::production_policy());
  security.dev_content_policy = content_policy_from_rows(tables::development_policy());

  auto dev_address = parse_dev_address(kDevAddressText);
  if (!dev_address) return std::unexpected(dev_address.error());
  BuildSettings build;
  build.dev_address = std::move(*dev_address);
  build.frontend_folder = std::string(kFrontendFolder);
  BundleSettings bundle = bundle_settings();
  PluginSettings plugins = plugin_settings();

  AppConfiguration configuration{
      .security = std::move(security),
      .windows = std::move(windows),
      .tray_icon_settings = std::nullopt,
      .macos_private_api = true,
      .global_script_object = false,
      .linux_application_id = false,
      .bundle = std::move(bundle),
      .identifier = std::move(identifier),
      .build = std::move(build),
      .schema = std::nullopt,
      .product_name = std::move(product_name),
      .main_binary_name = std::nullopt,
      .version = std::nullopt,
      .plugins = std::move(plugins),
  };
  EmbeddedAssets owned_assets(assets);

  auto version = parse_semver(kVersionText);
  if (!version) return std::unexpected(ConfigError::BadVersion);
  PackageIdentity package{std::string(kProductName), std::move(*version), "", kDescription,
                          kPackageName};

  auto manifests = build_manifests(tables::namespaces());
  if (!manifests) return std::unexpected(manifests.error());
  auto table = build_access_table(tables::allowed_commands());
  if (!table) return std::unexpected(table.error());

  return AppContext{
      .configuration = std::move(configuration),
      .package = std::move(package),
      .app_icon = std::nullopt,
      .default_window_icon = default_window_icon(),
      .tray_icon = std::nullopt,
      .access_control = AccessControl{std::move(*manifests), std::move(*table), {}, {}},
      .assets = std::move(owned_assets),
      .plugin_scripts = std::nullopt,
  };
}

std::expected<AppContext, ConfigError> build_app_context_thunk(const AssetTable& assets) {
  return build_app_context(assets);
}

}  // namespace uvy::app::config
