#include "app/config/serve.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/config/tables.hpp"
#include "tools/asset-table/asset_table.hpp"

uvy::app::config::AssetTable fixture_asset_table();

namespace uvy::app::config {
namespace {

const std::filesystem::path kFixture =
    std::filesystem::path(UVY_SOURCE_DIR) / "tests" / "tools" / "asset-table" / "fixture";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

TEST(ServeEmbedded, FilesFallbackAndPolicyHeader) {
  EmbeddedAssets assets(fixture_asset_table());
  ContentPolicy production = content_policy_from_rows(tables::production_policy());
  PolicyHosts hosts{"uvy.localhost:4000", "asset.localhost:4000"};
  runtime::RandomSource random = runtime::system_random_source();
  const std::string header =
      "connect-src ipc: http://uvy.localhost:4000; default-src 'self' customprotocol: asset:; "
      "img-src 'self' asset: http://asset.localhost:4000 blob: data:; "
      "style-src 'self' 'unsafe-inline'";
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view mime;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html?x=1#top", "/index.html", "text/html"},
      {"/assets/a-0c0d0e0f.js", "/assets/a-0c0d0e0f.js", "text/javascript"},
      {"assets/index-9e8d7c6b.css", "/assets/index-9e8d7c6b.css", "text/css"},
      {"/assets/inter-1234abcd.woff2", "/assets/inter-1234abcd.woff2", "font/woff2"},
      // Paths the table does not hold get the main page.
      {"/tray", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_embedded(assets, production, hosts, c.request, random);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->mime_type, c.mime) << c.request;
    EXPECT_EQ(served->body, read_file(kFixture / std::string(c.served.substr(1)))) << c.request;
    EXPECT_EQ(served->content_security_policy, header) << c.request;
  }

  EmbeddedAssets empty(AssetTable{});
  EXPECT_EQ(serve_embedded(empty, production, hosts, "/", random).error(), ServeError::NotFound);
}

TEST(ServeEmbedded, APagesStyleNonceIsFilledAndAllowed) {
  const auto packed =
      tools::asset_table::brotli_compress("<style nonce=\"__UVY_STYLE_NONCE__\"></style>");
  ASSERT_TRUE(packed.has_value());
  const AssetEntry files[] = {{"/index.html", *packed}};
  EmbeddedAssets assets(AssetTable{files, {}, {}});
  ContentPolicy production = content_policy_from_rows(tables::production_policy());
  // Nonce 7, drawn as a little-endian 64-bit number.
  runtime::RandomSource seven = [](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    out[0] = 7;
    return true;
  };
  auto served = serve_embedded(assets, production, {"uvy.localhost:4000", "asset.localhost:4000"},
                               "/", seven);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->body, "<style nonce=\"7\"></style>");
  EXPECT_TRUE(
      served->content_security_policy.ends_with("style-src 'self' 'unsafe-inline' 'nonce-7'"))
      << served->content_security_policy;
}

}  // namespace
}  // namespace uvy::app::config
