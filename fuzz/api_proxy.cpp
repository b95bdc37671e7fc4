// The front end's requests to the API proxy: the request record, its URL as the browser-style
// reader takes it (against Boost.URL where both accept), its body and its sign-in body.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app/commands_ui/api_fetch.hpp"
#include "app/commands_ui/proxy_url.hpp"
#include "core/json/reader.hpp"
#include "core/rules/url_host.hpp"
#include "core/text/ascii.hpp"
#include "fuzz/support/check.hpp"
#include "host/multipart/multipart.hpp"
#include "host/net/service_client.hpp"
#include "host/signin/sign_in_request.hpp"

namespace {

using namespace uvy;

bool plain_ascii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '\\' || c == '%') return false;
  }
  return true;
}

bool letters_and_dots(std::string_view host) {
  for (const char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-')) return false;
  }
  return !host.empty() && host.back() != '.' && !host.starts_with("xn--") &&
         host.find(".xn--") == std::string_view::npos;
}

void check_url(std::string_view text) {
  const auto url = app::parse_proxy_url(text);
  if (!url) return;
  FUZZ_CHECK(url->scheme == text::ascii_lower_copy(url->scheme));
  FUZZ_CHECK(app::same_origin(*url, *url) == url->special);
  if (!url->special) return;
  // A backslash that a browser reads as "/" is kept, for the path check to refuse.
  FUZZ_CHECK(url->path.starts_with("/") || url->path.starts_with("\\"));
  FUZZ_CHECK(url->host == text::ascii_lower_copy(url->host));
  // The proxy's reader and the host rules read the same host (an IPv4 number form keeps the
  // case it was written in there).
  const auto host = rules::http_url_host(text);
  FUZZ_CHECK(host && text::ascii_lower_copy(host->text) == url->host);

  // Boost.URL, only for texts with "scheme://" (its debug build asserts on some without) and
  // without what the two kinds of reader rightly take apart: escapes, "\", blanks, non-ASCII.
  if (!plain_ascii(text) || !fuzz::has_scheme_and_authority(text)) return;
  auto parsed = boost::urls::parse_uri(text);
  // Boost.URL 1.81 can end the authority early and take the rest for a path that does not start
  // with "/" (see external_links.cpp), and its normalising keeps a leading "/..": neither
  // reading is compared.
  if (!parsed || !(parsed->encoded_path().empty() || parsed->encoded_path().starts_with('/'))) {
    return;
  }
  // "http:////h/" has host "h" for a browser and an empty authority for Boost.URL.
  if (parsed->encoded_host().empty()) return;
  for (const auto& segment : parsed->encoded_segments()) {
    if (segment == "." || segment == "..") return;
  }
  boost::urls::url other(*parsed);
  other.normalize();
  FUZZ_CHECK(other.scheme() == url->scheme);
  FUZZ_CHECK(other.has_userinfo() == url->has_userinfo);
  FUZZ_CHECK(other.has_fragment() == url->has_fragment);
  const std::string other_host = text::ascii_lower_copy(other.encoded_host());
  if (other.host_type() == boost::urls::host_type::ipv4 || letters_and_dots(other_host)) {
    FUZZ_CHECK(other_host == url->host);
  }
  if (other.has_port() && !other.port().empty() && other.port().size() <= 5) {
    FUZZ_CHECK(other.port_number() == url->port);
  }
  const std::string other_path =
      other.encoded_path().empty() ? "/" : std::string(other.encoded_path());
  FUZZ_CHECK(other_path == url->path);
  FUZZ_CHECK(other.has_query() == url->query.has_value());
  if (url->query) {
    // A browser escapes "'" in the query of a special scheme's URL; Boost.URL keeps it.
    std::string query(other.encoded_query());
    const std::string_view scheme = other.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp" || scheme == "file") {
      for (std::size_t at = query.find('\''); at != std::string::npos; at = query.find('\'', at)) {
        query.replace(at, 1, "%27");
      }
    }
    FUZZ_CHECK(query == *url->query);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_url(text);
  if (auto proof = host::sign_in_body_from_json(text)) {
    const auto body = host::verify_request_json(*proof, host::DeviceInfo{});
    FUZZ_CHECK(body.is_object());
  }
  const auto value = json::parse(text);
  if (!value) return 0;
  const auto request = app::proxy_request_from_json(*value);
  if (!request) return 0;
  check_url(request->url);
  if (request->body) {
    if (auto built = host::build_multipart_body(*request->body, "uvy-0123456789abcdef01234567")) {
      FUZZ_CHECK(built->bytes.size() <= host::kMaxRequestBodyBytes + 64);
      (void)host::sign_in_body_from_json(built->bytes);
    }
  }
  return 0;
}
