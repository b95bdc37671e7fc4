#include "app/config/identity.hpp"

#include <gtest/gtest.h>

namespace uvy::app::config {
namespace {

TEST(SemVer, ParsesStrictly) {
  auto v = parse_semver("1.0.2-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "5"}));
  EXPECT_EQ(v->to_string(), "1.0.2-rc.1+build.5");
  EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615u);
  EXPECT_EQ(parse_semver("1.0.0+001")->build, std::vector<std::string>{"001"});
  EXPECT_TRUE(parse_semver("1.0.0-x-y-z.--"));

  struct Bad {
    std::string_view text;
    SemVerError error;
  };
  const Bad bad[] = {
      {"", SemVerError::Empty},
      {"1.0", SemVerError::Shape},
      {"1.0.0.0", SemVerError::Shape},
      {"v1.0.0", SemVerError::BadNumber},
      {"01.0.0", SemVerError::BadNumber},
      {"1.0.0 ", SemVerError::BadNumber},
      {"1..0", SemVerError::BadNumber},
      {"18446744073709551616.0.0", SemVerError::BadNumber},
      {"1.0.0-", SemVerError::BadIdentifier},
      {"1.0.0-rc..1", SemVerError::BadIdentifier},
      {"1.0.0-01", SemVerError::BadIdentifier},
      {"1.0.0-rc_1", SemVerError::BadIdentifier},
      {"1.0.0+", SemVerError::BadIdentifier},
  };
  for (const auto& b : bad) {
    auto parsed = parse_semver(b.text);
    ASSERT_FALSE(parsed) << b.text;
    EXPECT_EQ(parsed.error(), b.error) << b.text;
  }
}

TEST(SemVer, PrecedenceOrder) {
  // Each is lower than the next.
  const std::string_view ascending[] = {
      "0.9.9",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.0.2",
      "1.1.0",
      "2.0.0",
      "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *parse_semver(ascending[i]);
    auto higher = *parse_semver(ascending[i + 1]);
    EXPECT_TRUE(semver_newer(higher, lower)) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_FALSE(semver_newer(lower, higher)) << ascending[i] << " > " << ascending[i + 1];
  }
  EXPECT_EQ(compare_semver(*parse_semver("1.0.2+a"), *parse_semver("1.0.2+b")),
            std::strong_ordering::equal);
  EXPECT_FALSE(semver_newer(*parse_semver("1.0.2"), *parse_semver("1.0.2")));
}

}  // namespace
}  // namespace uvy::app::config
