#include "app/config/security_policy.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace uvy::app::config {
namespace {

// Gives 1, 2, 3, ... as little-endian 64-bit numbers.
runtime::RandomSource counting_source() {
  auto next = std::make_shared<std::uint64_t>(0);
  return [next](std::span<std::uint8_t> out) {
    std::uint64_t value = ++*next;
    std::memset(out.data(), 0, out.size());
    std::memcpy(out.data(), &value, std::min(out.size(), sizeof value));
    return true;
  };
}

const PolicyHosts kHosts{"uvy.localhost:41234", "asset.localhost:41234"};

TEST(ApplyPolicy, ProductionPolicyOnAnEmbeddedPage) {
  ContentPolicy production = content_policy_from_rows(tables::production_policy());
  const HashSource hashes[] = {
      {HashSource::Kind::Script, "'sha256-AAAA'"},
      {HashSource::Kind::Style, "'sha256-BBBB'"},
  };
  std::string body =
      "<style nonce=\"__UVY_STYLE_NONCE__\"></style>"
      "<script nonce=\"__UVY_SCRIPT_NONCE__\"></script>";
  auto served = apply_policy(production, kHosts, body, hashes, counting_source());
  ASSERT_TRUE(served);
  // No script-src: the script placeholder and hashes are left alone; style-src gains the nonce
  // and the style hash.
  EXPECT_EQ(served->content_security_policy,
            "connect-src ipc: http://uvy.localhost:41234; "
            "default-src 'self' customprotocol: asset:; "
            "img-src 'self' asset: http://asset.localhost:41234 blob: data:; "
            "style-src 'self' 'unsafe-inline' 'nonce-1' 'sha256-BBBB'");
  EXPECT_EQ(served->body,
            "<style nonce=\"1\"></style><script nonce=\"__UVY_SCRIPT_NONCE__\"></script>");

  auto plain = apply_policy(production, kHosts, "<p>", {}, counting_source());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "<p>");
  EXPECT_EQ(plain->content_security_policy.find("script-src"), std::string::npos);
  EXPECT_EQ(plain->content_security_policy.find("nonce"), std::string::npos);
}

TEST(ApplyPolicy, FreshNonceForEachPlaceholder) {
  ContentPolicy policy;
  policy.insert("script-src", "'self'");
  policy.insert("default-src", "'none'");
  policy.insert("script-src", "'self'  'strict-dynamic'");  // replaces, keeps its place
  const HashSource hashes[] = {{HashSource::Kind::Script, "'sha256-A'"},
                               {HashSource::Kind::Script, "'sha256-B'"},
                               {HashSource::Kind::Style, "'sha256-C'"}};
  auto served = apply_policy(policy, kHosts, "__UVY_SCRIPT_NONCE__ __UVY_SCRIPT_NONCE__", hashes,
                             counting_source());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "1 2");
  EXPECT_EQ(served->content_security_policy,
            "script-src 'self' 'strict-dynamic' 'nonce-1' 'nonce-2' 'sha256-A' 'sha256-B'; "
            "default-src 'none'");

  runtime::RandomSource failing = [](std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(apply_policy(policy, kHosts, "__UVY_SCRIPT_NONCE__", {}, failing).error(),
            PolicyError::RandomUnavailable);
  // Without a placeholder nothing is drawn, so a failing source does not matter.
  EXPECT_TRUE(apply_policy(policy, kHosts, "<p>", {}, failing));
}

}  // namespace
}  // namespace uvy::app::config
