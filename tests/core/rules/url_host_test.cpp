#include "core/rules/url_host.hpp"

#include <gtest/gtest.h>

namespace uvy::rules {
namespace {

TEST(UrlHost, HttpAddresses) {
  struct Case {
    std::string_view address;
    std::optional<UrlHost> host;
  };
  const auto domain = [](std::string_view text) {
    return UrlHost{HostKind::Domain, std::string(text)};
  };
  const auto v4 = [](std::string_view text) { return UrlHost{HostKind::Ipv4, std::string(text)}; };
  const Case cases[] = {
      {"https://EXAMPLE.com", domain("example.com")},
      {"HTTP://example.com:8080/x?y#z", domain("example.com")},
      {"https://example.com:", domain("example.com")},
      {"https:///example.com", domain("example.com")},        // extra slashes skipped
      {"http:\\\\example.com\\path", domain("example.com")},  // backslash as slash
      {"https://exa\tmp\nle.com\r/", domain("example.com")},  // tabs and newlines removed
      {" \x01https://example.com/ \x02", domain("example.com")},
      {"https://ex%61mple.com/", domain("example.com")},
      {"https://user:pw@example.com/", domain("example.com")},
      {"https://b\u00FCcher.de/", domain("xn--bcher-kva.de")},
      {"https://xn--BCHER-KVA.de", domain("xn--bcher-kva.de")},
      {"https://\xEF\xBC\xA5\xEF\xBC\xB8.com", domain("ex.com")},  // fullwidth letters
      {"https://example\xE3\x80\x82org", domain("example.org")},   // ideographic full stop
      {"https://-foo-.com", domain("-foo-.com")},                  // hyphens are not checked here
      {"https://a..b.com", domain("a..b.com")},
      {"https://1.example", domain("1.example")},
      {"https://127.0.0.1/", v4("127.0.0.1")},
      {"https://0x7f.1", v4("0x7f.1")},
      {"https://2130706433", v4("2130706433")},
      {"https://0177.0.0.1.", v4("0177.0.0.1.")},
      {"https://example.0x1f", std::nullopt},  // ends in a number but is no address
      {"https://1.2.3.4.5", std::nullopt},
      {"https://256.1.1.1", std::nullopt},
      {"https://1.16777215", v4("1.16777215")},  // the last part fills the remaining bytes
      {"https://1.16777216", std::nullopt},
      {"https://[::1]:8080/", UrlHost{HostKind::Ipv6, "[::1]"}},
      {"https://[::1", std::nullopt},
      {"https://[zz]/", std::nullopt},
      {"https://example.com:65536", std::nullopt},
      {"https://example.com:8a", std::nullopt},
      {"https://:80", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@", std::nullopt},
      {"https://ex<ample.com", std::nullopt},
      {"https://exa%zzmple.com", std::nullopt},
      {"https://%25x.com", std::nullopt},  // decodes to a forbidden "%"
      {"https://%00x.com", std::nullopt},
      {"https://%C3x.com", std::nullopt},   // not UTF-8 once decoded
      {"https://xn--a.com", std::nullopt},  // bad punycode
      {"ftp://example.com", std::nullopt},
      {"example.com", std::nullopt},
      {"httpx://example.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_url_host(c.address), c.host) << c.address;
}

}  // namespace
}  // namespace uvy::rules
