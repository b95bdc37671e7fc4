#include "tools/asset-table/asset_table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/config/assets.hpp"

// The fixture folder's table, generated at build time by uvy-asset-table.
uvy::app::config::AssetTable fixture_asset_table();

namespace uvy::tools::asset_table {
namespace {

const std::filesystem::path kFixture =
    std::filesystem::path(UVY_SOURCE_DIR) / "tests" / "tools" / "asset-table" / "fixture";

const std::vector<std::string> kPathsInByteOrder = {
    "/assets/B-00aa11bb.js",
    "/assets/a-0c0d0e0f.js",
    "/assets/index-4f2a9c1b.js",
    "/assets/index-9e8d7c6b.css",
    "/assets/inter-1234abcd.woff2",
    "/assets/nested/empty-00000000.js",
    "/index.html",
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// The hash source as openssl computes it.
std::string openssl_hash(const std::filesystem::path& path) {
  std::string command = "openssl dgst -sha256 -binary '" + path.string() + "' | openssl base64 -A";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return "'sha256-" + out + "'";
}

TEST(AssetTableTool, CollectsEveryFileInByteOrderWithScriptHashes) {
  auto assets = collect_assets(kFixture);
  ASSERT_TRUE(assets) << assets.error();
  std::vector<std::string> paths;
  for (const auto& asset : *assets) paths.push_back(asset.path);
  EXPECT_EQ(paths, kPathsInByteOrder);

  for (const auto& asset : *assets) {
    auto on_disk = kFixture / asset.path.substr(1);
    EXPECT_EQ(asset.content, read_file(on_disk)) << asset.path;
    EXPECT_EQ(app::config::brotli_decompress(asset.compressed), asset.content) << asset.path;
    if (asset.path.ends_with(".js")) {
      ASSERT_TRUE(asset.script_hash) << asset.path;
      EXPECT_EQ(asset.script_hash->size(), 53u);
      EXPECT_EQ(*asset.script_hash, openssl_hash(on_disk)) << asset.path;
    } else {
      EXPECT_FALSE(asset.script_hash) << asset.path;
    }
  }
}

TEST(AssetTableTool, AbsentFolderIsAnEmptyTableAndAFileIsAnError) {
  auto none = collect_assets(kFixture / "no-such-folder");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(collect_assets(kFixture / "index.html"));
}

TEST(AssetTableTool, GeneratedTableRoundTripsThroughLookup) {
  app::config::EmbeddedAssets assets(fixture_asset_table());
  std::vector<std::string> listed;
  for (const auto& entry : assets.list()) listed.emplace_back(entry.path);
  EXPECT_EQ(listed, kPathsInByteOrder);
  for (const auto& path : kPathsInByteOrder) {
    EXPECT_EQ(assets.lookup(path), read_file(kFixture / path.substr(1))) << path;
  }
  for (std::string_view missing : {"/missing.js", "index.html", "/INDEX.html", "/index.html/",
                                   "/assets", "", "/assets/nested"}) {
    EXPECT_FALSE(assets.lookup(missing)) << missing;
  }

  // One script hash per script, in path order; the page's own list is empty.
  std::vector<std::string> expected;
  for (const auto& path : kPathsInByteOrder) {
    if (path.ends_with(".js")) expected.push_back(openssl_hash(kFixture / path.substr(1)));
  }
  for (std::string_view page : {"/index.html", "/assets/a-0c0d0e0f.js", "/nothing"}) {
    std::vector<std::string> got;
    for (const auto& hash : assets.page_hashes(page)) {
      EXPECT_EQ(hash.kind, app::config::HashSource::Kind::Script);
      got.emplace_back(hash.text);
    }
    EXPECT_EQ(got, expected) << page;
  }
  ASSERT_EQ(assets.table().page_hashes.size(), 1u);
  EXPECT_EQ(assets.table().page_hashes[0].page, "/index.html");
}

TEST(AssetTableTool, DamagedBytesDoNotDecompress) {
  auto packed = brotli_compress("hello, hello, hello");
  ASSERT_TRUE(packed);
  EXPECT_EQ(app::config::brotli_decompress(*packed), "hello, hello, hello");
  EXPECT_FALSE(app::config::brotli_decompress(packed->substr(0, packed->size() - 1)));
  EXPECT_FALSE(app::config::brotli_decompress(*packed + "x"));
  EXPECT_FALSE(app::config::brotli_decompress("not brotli at all"));
}

}  // namespace
}  // namespace uvy::tools::asset_table
