#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The front end's URLs, read the way a browser's URL parser reads an absolute http or https
// address, so that what is checked is exactly what is sent.
namespace uvy::app {

struct ProxyUrl {
  std::string scheme;    // lower case
  bool special = false;  // http or https: only these have a host, port and path here
  bool has_userinfo = false;
  std::string host;        // lower case
  std::uint16_t port = 0;  // the scheme's default when none was written
  std::string path;        // starts with "/", dot segments resolved, still percent-encoded
  std::optional<std::string> query;
  bool has_fragment = false;
};

// Nothing when the text is not an absolute URL. Another scheme than http or https parses (its
// origin then matches nothing) but carries no host or path.
std::optional<ProxyUrl> parse_proxy_url(std::string_view text);

bool same_origin(const ProxyUrl& a, const ProxyUrl& b);

}  // namespace uvy::app
