# The generated configuration: constant tables from configuration.tables, the default window
# icon, the embedded front end and the build settings the configuration takes.

set(UVY_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzU3NjE4NjA0RjZCRjM1QwpSV1JjODJ0UFlCaDJOVTJLY3M2NndVN3pIQ1FpaUJDV2hNYy9ZZDdlNXBTNHY3Wmw5QW5hUjNxdQo="
  CACHE STRING "Public key (base64 of a minisign public-key file) that updates must be signed with")
set(UVY_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH
  "The front end's output folder embedded as the asset table (absent: an empty table)")

if(NOT UVY_SERVICE_BASE_URL MATCHES "^https?://([^/?#]+)")
  message(FATAL_ERROR "UVY_SERVICE_BASE_URL has no host: ${UVY_SERVICE_BASE_URL}")
endif()
set(UVY_SERVICE_HOST "${CMAKE_MATCH_1}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/app_config_build.hpp.in"
  "${PROJECT_BINARY_DIR}/generated/uvy/app_config_build.hpp" @ONLY)

set(uvy_config_out "${CMAKE_CURRENT_BINARY_DIR}/config_generated")
file(MAKE_DIRECTORY "${uvy_config_out}")

add_custom_command(
  OUTPUT "${uvy_config_out}/config_tables.cpp"
  COMMAND uvy-config-tables "${CMAKE_CURRENT_LIST_DIR}/configuration.tables"
          "${uvy_config_out}/config_tables.cpp"
  DEPENDS uvy-config-tables "${CMAKE_CURRENT_LIST_DIR}/configuration.tables"
  COMMENT "Generating the configuration tables"
  VERBATIM)

# The icon's 4096 bytes as an array; rewritten only when they change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_LIST_DIR}/default_icon.rgba")
file(READ "${CMAKE_CURRENT_LIST_DIR}/default_icon.rgba" uvy_icon_hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," uvy_icon_bytes "${uvy_icon_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " uvy_icon_bytes "${uvy_icon_bytes}")
file(CONFIGURE OUTPUT "${uvy_config_out}/default_icon.cpp" CONTENT
"// Generated from default_icon.rgba; do not edit.
#include <cstddef>
#include <cstdint>

namespace uvy::app::config {
extern const std::uint8_t kDefaultIconRgba[];
extern const std::size_t kDefaultIconRgbaSize;
const std::uint8_t kDefaultIconRgba[] = {
    @uvy_icon_bytes@};
const std::size_t kDefaultIconRgbaSize = sizeof kDefaultIconRgba;
}  // namespace uvy::app::config
" @ONLY)

# A file added to or removed from the output folder shows at the next configure, which the glob
# triggers by itself.
file(GLOB_RECURSE uvy_frontend_files CONFIGURE_DEPENDS "${UVY_FRONTEND_DIST}/*")
add_custom_command(
  OUTPUT "${uvy_config_out}/embedded_assets.cpp"
  COMMAND uvy-asset-table "${UVY_FRONTEND_DIST}" "${uvy_config_out}/embedded_assets.cpp"
          uvy::app::config::embedded_asset_table
  DEPENDS uvy-asset-table ${uvy_frontend_files}
  COMMENT "Embedding the front end"
  VERBATIM)

target_sources(uvy_app PRIVATE
  "${uvy_config_out}/config_tables.cpp"
  "${uvy_config_out}/default_icon.cpp"
  "${uvy_config_out}/embedded_assets.cpp")
target_link_libraries(uvy_app PUBLIC PkgConfig::BROTLIDEC nlohmann_json::nlohmann_json fmt::fmt)
