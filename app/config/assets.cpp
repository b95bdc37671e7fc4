#include "app/config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace uvy::app::config {

namespace {

template <typename Row>
const Row* find_by(std::span<const Row> rows, std::string_view key, std::string_view Row::*field) {
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [&](const Row& row, std::string_view k) { return row.*field < k; });
  if (it == rows.end() || (*it).*field != key) return nullptr;
  return &*it;
}

}  // namespace

EmbeddedAssets::EmbeddedAssets(const AssetTable& table)
    : table_(std::make_unique<const AssetTable>(table)) {}

std::optional<std::string> EmbeddedAssets::lookup(std::string_view path) const {
  const AssetEntry* entry = find_by(table_->files, path, &AssetEntry::path);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

std::span<const AssetEntry> EmbeddedAssets::list() const { return table_->files; }

std::vector<HashSource> EmbeddedAssets::page_hashes(std::string_view page) const {
  std::vector<HashSource> out;
  if (const PageHashes* own = find_by(table_->page_hashes, page, &PageHashes::page)) {
    out.assign(own->hashes.begin(), own->hashes.end());
  }
  out.insert(out.end(), table_->global_hashes.begin(), table_->global_hashes.end());
  return out;
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  std::uint8_t buffer[16384];
  while (true) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was stored.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace uvy::app::config
