#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvy::rules {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

struct UrlHost {
  HostKind kind;
  // A domain in its lower-case ASCII ("xn--") form; an IP address as it was written.
  std::string text;

  friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

// The host of an absolute http or https address under the WHATWG URL rules: tabs and newlines
// are ignored, "\" counts as "/", the host is percent-decoded, mapped with UTS-46 and checked for
// IPv4 number forms. Nothing for another scheme or an address that does not parse.
std::optional<UrlHost> http_url_host(std::string_view address);

}  // namespace uvy::rules
