#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The embedded front end: each file brotli-compressed and keyed by its path, with the hash
// sources of its scripts. The tables are constant data made at build time by uvy-asset-table.
namespace uvy::app::config {

struct AssetEntry {
  std::string_view path;        // "/index.html", "/assets/..."
  std::string_view compressed;  // brotli bytes
};

struct HashSource {
  enum class Kind : std::uint8_t { Script = 0, Style = 1 };
  Kind kind = Kind::Script;
  std::string_view text;  // "'sha256-<base64 digest>'"
};

struct PageHashes {
  std::string_view page;
  std::span<const HashSource> hashes;
};

// Read-only maps as arrays sorted by path in byte order.
struct AssetTable {
  std::span<const AssetEntry> files;
  std::span<const HashSource> global_hashes;
  std::span<const PageHashes> page_hashes;
};

// The front end built into this program (empty when it was built without one).
AssetTable embedded_asset_table();

// The shell's view of the asset table: an owned copy of the record with its operations.
class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(const AssetTable& table);

  // The decompressed file stored under exactly this path; nothing when no entry has it (or its
  // bytes do not decompress).
  std::optional<std::string> lookup(std::string_view path) const;
  // Path and compressed bytes of every entry, in stored order.
  std::span<const AssetEntry> list() const;
  // The page's own hash sources (none when it has no entry), then the global ones.
  std::vector<HashSource> page_hashes(std::string_view page) const;

  const AssetTable& table() const { return *table_; }

 private:
  std::unique_ptr<const AssetTable> table_;
};

// Decompresses brotli bytes; nothing when they are not a complete, valid stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace uvy::app::config
