#include "app/config/build_settings.hpp"

#include <boost/url/parse.hpp>

#include "uvy/app_config_build.hpp"

namespace uvy::app::config {

std::expected<DevAddress, ConfigError> parse_dev_address(std::string_view text) {
  if (text.find("://") == std::string_view::npos) {
    return std::unexpected(ConfigError::BadDevAddress);
  }
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_port() || parsed->port_number() == 0) {
    return std::unexpected(ConfigError::BadDevAddress);
  }
  return DevAddress{std::string(text), std::string(parsed->scheme()),
                    std::string(parsed->encoded_host()), parsed->port_number(),
                    std::string(parsed->encoded_path())};
}

BundleSettings bundle_settings() {
  BundleSettings out;
  out.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
  out.rpm_release = "1";
  out.macos_minimum_system_version = "10.13";
  out.macos_disk_image_layout = DiskImageLayout{660, 400, {180, 170}, {480, 170}};
  out.ios_minimum_system_version = "15.0";
  out.android_minimum_sdk = 24;
  return out;
}

std::string update_endpoint_template() {
  return std::string(build::kUpdateFeedOrigin) + std::string(kUpdatePath);
}

std::string_view update_public_key() { return build::kUpdatePublicKey; }

PluginSettings plugin_settings() {
  PluginSettings out;
  nlohmann::json desktop = nlohmann::json::object();
  desktop["schemes"] = nlohmann::json::array({std::string(kLinkScheme)});
  nlohmann::json deep_link = nlohmann::json::object();
  deep_link["desktop"] = std::move(desktop);
  out["deep-link"] = std::move(deep_link);

  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({update_endpoint_template()});
  updater["pubkey"] = std::string(update_public_key());
  nlohmann::json windows = nlohmann::json::object();
  windows["installMode"] = "passive";
  updater["windows"] = std::move(windows);
  out["updater"] = std::move(updater);
  return out;
}

UpdateTarget update_target_for_this_build(std::string current_version) {
#if defined(__APPLE__)
  std::string target = "darwin";
#elif defined(_WIN32)
  std::string target = "windows";
#else
  std::string target = "linux";
#endif
#if defined(__x86_64__)
  std::string arch = "x86_64";
#elif defined(__aarch64__)
  std::string arch = "aarch64";
#elif defined(__i386__)
  std::string arch = "i686";
#elif defined(__arm__)
  std::string arch = "armv7";
#else
  std::string arch = "unknown";
#endif
  return UpdateTarget{std::move(target), std::move(arch), std::move(current_version)};
}

std::string fill_update_endpoint(std::string_view endpoint_template, const UpdateTarget& target) {
  const std::pair<std::string_view, const std::string*> fills[] = {
      {"{{target}}", &target.target},
      {"{{arch}}", &target.arch},
      {"{{current_version}}", &target.current_version},
  };
  std::string out;
  // One pass from left to right, so a value that itself holds a placeholder stays as it is.
  for (std::size_t i = 0; i < endpoint_template.size();) {
    bool replaced = false;
    for (const auto& [placeholder, value] : fills) {
      if (endpoint_template.substr(i).starts_with(placeholder)) {
        out += *value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += endpoint_template[i++];
  }
  return out;
}

}  // namespace uvy::app::config
