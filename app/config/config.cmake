# The generated configuration: constant tables from configuration.tables, the default window
# icon, the embedded front end and the build settings the configuration takes.

set(UVY_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzU3NjE4NjA0RjZCRjM1QwpSV1JjODJ0UFlCaDJOVTJLY3M2NndVN3pIQ1FpaUJDV2hNYy9ZZDdlNXBTNHY3Wmw5QW5hUjNxdQo="
  CACHE STRING "Public key (base64 of a minisign public-key file) that updates must be signed with")
option(UVY_FRONTEND "Build the web front end (ui/) into the embedded assets" ON)
set(UVY_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH
  "Without UVY_FRONTEND: a built front end's folder to embed (absent: an empty table)")

# The dev service speaks plain http on its own port: builds against it take the update feed from
# the service's base address. Otherwise the feed is https on the service's host.
option(UVY_UPDATE_FEED_FOLLOWS_SERVICE "The update feed on the service base address's scheme" OFF)

if(NOT UVY_SERVICE_BASE_URL MATCHES "^(https?)://([^/?#]+)")
  message(FATAL_ERROR "UVY_SERVICE_BASE_URL has no host: ${UVY_SERVICE_BASE_URL}")
endif()
set(UVY_SERVICE_HOST "${CMAKE_MATCH_2}")
if(UVY_UPDATE_FEED_FOLLOWS_SERVICE)
  set(UVY_UPDATE_FEED_ORIGIN "${CMAKE_MATCH_1}://${CMAKE_MATCH_2}")
else()
  set(UVY_UPDATE_FEED_ORIGIN "https://${CMAKE_MATCH_2}")
endif()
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

if(UVY_FRONTEND)
  # Built into the build tree; the stamp stands for the whole output folder, whose file names
  # carry content hashes and change with every edit.
  set(uvy_ui "${PROJECT_SOURCE_DIR}/ui")
  set(uvy_ui_out "${PROJECT_BINARY_DIR}/ui")
  set(UVY_FRONTEND_DIST "${uvy_ui_out}/dist")
  file(GLOB_RECURSE uvy_ui_sources CONFIGURE_DEPENDS "${uvy_ui}/src/*")
  add_custom_command(
    OUTPUT "${uvy_ui_out}/build.stamp"
    COMMAND "${uvy_ui}/scripts/build.sh" "${uvy_ui_out}" "${uvy_ui_out}/build.stamp"
    DEPENDS ${uvy_ui_sources} "${uvy_ui}/index.html" "${uvy_ui}/package.json"
            "${uvy_ui}/package-lock.json" "${uvy_ui}/vite.config.ts" "${uvy_ui}/tsconfig.json"
            "${uvy_ui}/scripts/build.sh" "${uvy_ui}/scripts/check-bundle.mjs"
    COMMENT "Building the front end"
    VERBATIM)
  set(uvy_frontend_inputs "${uvy_ui_out}/build.stamp")
else()
  # A file added to or removed from the folder shows at the next configure, which the glob
  # triggers by itself.
  file(GLOB_RECURSE uvy_frontend_inputs CONFIGURE_DEPENDS "${UVY_FRONTEND_DIST}/*")
endif()
add_custom_command(
  OUTPUT "${uvy_config_out}/embedded_assets.cpp"
  COMMAND uvy-asset-table "${UVY_FRONTEND_DIST}" "${uvy_config_out}/embedded_assets.cpp"
          uvy::app::config::embedded_asset_table
  DEPENDS uvy-asset-table ${uvy_frontend_inputs}
  COMMENT "Embedding the front end"
  VERBATIM)

target_sources(uvy_app PRIVATE
  "${uvy_config_out}/config_tables.cpp"
  "${uvy_config_out}/default_icon.cpp"
  "${uvy_config_out}/embedded_assets.cpp")
target_link_libraries(uvy_app PUBLIC PkgConfig::BROTLIDEC nlohmann_json::nlohmann_json fmt::fmt)
