#pragma once

#include <cstdint>
#include <string_view>

namespace uvy::app::config {

// Why the application context could not be built.
enum class ConfigError : std::uint8_t {
  BadLabelPattern,  // a window or web-view label pattern did not compile
  BadUrlPattern,    // a remote page URL pattern did not compile
  BadScopeValue,    // a scope value in the tables is not JSON
  BadDevAddress,    // the development address did not parse as a URL
  BadVersion,       // the version text did not parse as a semantic version
};

std::string_view config_error_text(ConfigError error);

}  // namespace uvy::app::config
