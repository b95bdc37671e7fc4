#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the front end's output folder and writes it as a C++ source of constant tables: each
// file brotli-compressed and keyed by its path, with the hash source of every script.
namespace uvy::tools::asset_table {

struct Asset {
  std::string path;     // "/" + the path inside the folder, with "/" between names
  std::string content;  // the file as it is
  std::string compressed;
  std::optional<std::string> script_hash;  // "'sha256-<base64 digest>'" for a script
};

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string script_hash(std::string_view content);

std::expected<std::string, std::string> brotli_compress(std::string_view content);

// Every regular file under the folder, compressed, in byte order of the paths. A folder that is
// absent gives no files: the front end has not been built.
std::expected<std::vector<Asset>, std::string> collect_assets(const std::filesystem::path& folder);

// A source defining `uvy::app::config::AssetTable <function_name>()` over the assets.
std::string emit_source(const std::vector<Asset>& assets, std::string_view function_name);

}  // namespace uvy::tools::asset_table
