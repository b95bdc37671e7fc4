#include "core/rules/title_domain.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/rules/public_suffix.hpp"

namespace uvy::rules {
namespace {

// Only long-standing suffixes (com, co.uk, org) and reserved names, so list updates change nothing.
// Asked three times over more hosts than the lookup keeps recent answers for, so that later rounds
// mix kept and fresh answers.
TEST(PublicSuffix, RulesOfTheList) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(public_suffix("example.com").length, 3u);
    EXPECT_TRUE(public_suffix("example.com").from_rule);
    EXPECT_EQ(public_suffix("a.b.example.co.uk").length, 5u);
    EXPECT_TRUE(public_suffix("co.uk").from_rule);
    EXPECT_FALSE(public_suffix("example.invalid").from_rule);  // only the implicit rule
    EXPECT_TRUE(has_registrable_name("example.org"));
    EXPECT_FALSE(has_registrable_name("co.uk"));
    EXPECT_FALSE(has_registrable_name("org"));
    EXPECT_FALSE(has_registrable_name("host.invalid"));
  }
}

TEST(DomainFromTitle, Titles) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 61 and "com": 4 * 62 + 3 = 251 bytes; one more "ab." makes 254.
  std::string long_host;
  for (int i = 0; i < 4; ++i) long_host += std::string(61, 'h') + ".";
  long_host += "com";
  struct Case {
    std::string title;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"Inbox \u2013 www.example.com \u2013 Browser", "example.com"},
      {"Docs https://docs.example.org/path and example.com", "docs.example.org"},
      {"example.com then https://docs.example.org/x", "docs.example.org"},
      {"first.com second.org", "second.org"},
      {"second.org build.local", "second.org"},  // a failing token keeps the candidate
      {"https://bad.invalid/ https://good.org/ https://later.com/", "good.org"},
      {"https://co.uk/ other.com", "other.com"},  // a refused address is just skipped
      {"notes.local", std::nullopt},              // no suffix of the list
      {"draft.invalid", std::nullopt},
      {"192.168.1.10", std::nullopt},
      {"http://192.168.1.10/admin", std::nullopt},
      {"http://[::1]:8080/", std::nullopt},
      {"0x7f.1", std::nullopt},
      {"mail user@example.com", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"localhost", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"git+ssh://example.com", std::nullopt},
      {"co.uk", std::nullopt},
      {"www.co.uk", "www.co.uk"},  // the rest after "www." is only a suffix
      {"www.example.co.uk", "example.co.uk"},
      {"(example.com).", "example.com"},
      {"\u00ABexample.com\u00BB", "example.com"},
      {"\u201Cexample.com\u201D", "example.com"},
      {"\u2018example.com\u2019!", "example.com"},
      {"See *example.com*?", "example.com"},
      {"[example.com]: {x}", "example.com"},
      {"a|example.com,b", "example.com"},
      {"a\u00B7example.com\u2022b", "example.com"},
      {"a\u2014example.com\u3000b", "example.com"},
      {"\"example.com\"", "example.com"},
      {"HTTPS://EXAMPLE.COM./x", "example.com"},
      {"example.com.", "example.com"},
      {"https://example.com..", "example.com"},
      {"b\u00FCcher.de", "xn--bcher-kva.de"},
      {"https://ex%61mple.com/", "example.com"},
      {"http://\\\\example.com\\path", "example.com"},
      {"example.com:8080/x", "example.com"},
      {"example.com:abc", std::nullopt},
      {"-foo.com", std::nullopt},
      {"foo-.com", std::nullopt},
      {"a..example.com", std::nullopt},
      {"under_score.com", std::nullopt},
      {label63 + ".com", label63 + ".com"},
      {label64 + ".com", std::nullopt},
      {long_host, long_host},
      {"ab." + long_host, std::nullopt},
      {"", std::nullopt},
      {"   \u2013  ", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"report.example", std::nullopt},
      {"x\xFF.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_from_title(c.title), c.host) << c.title;
}

TEST(DomainFromTitle, EveryCharacterOfTheStripSetsAtItsEnd) {
  const char* leading[] = {"\"", "'", "(", "*", "<", "[", "{", "\u00AB", "\u2018", "\u201C"};
  const char* trailing[] = {")", "]", "}", ">", "\"", "'", "\u2019", "\u201D", "\u00BB",
                            ",", ".", ":", ";", "!",  "?", "\u2026", "*"};
  for (const char* c : leading) {
    EXPECT_EQ(domain_from_title(std::string(c) + c + "example.com"), "example.com") << c;
    EXPECT_EQ(domain_from_title(std::string(c) + "https://example.com/"), "example.com") << c;
  }
  for (const char* c : trailing) {
    EXPECT_EQ(domain_from_title(std::string("example.com") + c + c), "example.com") << c;
    EXPECT_EQ(domain_from_title(std::string("https://example.com/") + c), "example.com") << c;
  }
}

}  // namespace
}  // namespace uvy::rules
