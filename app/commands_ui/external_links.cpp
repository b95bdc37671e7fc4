#include "app/commands_ui/external_links.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <optional>

#include "core/text/ascii.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace uvy::app {
namespace {

// "scheme://" at the start: the only texts the URL parser is given, since its debug build
// asserts on some texts without an authority.
bool has_scheme_and_authority(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (const char c : text.substr(0, colon)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return text.substr(colon + 1).starts_with("//");
}

std::optional<boost::urls::url> parse_absolute(std::string_view text) {
  if (!has_scheme_and_authority(text)) return std::nullopt;
  auto parsed = boost::urls::parse_uri(text);
  // Boost.URL 1.81 can end the authority early, after a port or an IPv4 address, and take the
  // rest for the path: "https://a.com:.evil.com/" reads as host "a.com" and path ".evil.com/".
  // After an authority a path is empty or starts with "/"; anything else is no URL here.
  if (!parsed || !(parsed->encoded_path().empty() || parsed->encoded_path().starts_with('/'))) {
    return std::nullopt;
  }
  boost::urls::url url(*parsed);
  url.normalize();
  return url;
}

host::IpcError refused() { return host::refused_error(std::string(kExternalRefused)); }

}  // namespace

bool is_partner_domain(std::string_view host) {
  if (host == kPartnerDomain) return true;
  return host.size() > kPartnerDomain.size() && host.ends_with(kPartnerDomain) &&
         host[host.size() - kPartnerDomain.size() - 1] == '.';
}

std::string url_host(std::string_view url) {
  auto parsed = parse_absolute(url);
  if (!parsed) return {};
  return text::ascii_lower_copy(parsed->encoded_host());
}

std::expected<std::string, host::IpcError> external_url_allowed(std::string_view text,
                                                                std::string_view service_host) {
  auto url = parse_absolute(text);
  if (!url || text::ascii_lower_copy(url->scheme()) != "https") return std::unexpected(refused());
  if (!url->encoded_user().empty() || !url->encoded_password().empty()) {
    return std::unexpected(refused());
  }
  if (url->has_port() && !url->port().empty()) {
    // Only the scheme's own port may be written out, and it then counts as none.
    if (url->port() != "443") return std::unexpected(refused());
  }
  // Normalising decoded what stands for letters, digits and "-._~"; any escape left could stand
  // for a name that is not the one compared.
  const std::string host = text::ascii_lower_copy(url->encoded_host());
  if (host.empty() || host.find('%') != std::string::npos) return std::unexpected(refused());

  std::string path(url->encoded_path());
  if (path.empty()) path = "/";
  const bool bare = !url->has_query() && !url->has_fragment();
  const bool allowed =
      (bare && ((host == kAnthropicAssistantHost && path == kAnthropicConnectorsPath) ||
                (host == kOpenAiAssistantHost && path == kOpenAiConnectorsPath))) ||
      (!service_host.empty() && host == service_host) || is_partner_domain(host) ||
      host == kGoogleAccountHost || host == kGoogleSignInHost;
  if (!allowed) return std::unexpected(refused());
  // Written from its parts: no user part, no port, the lower-case host.
  std::string out = "https://" + host + path;
  if (url->has_query()) out += "?" + std::string(url->encoded_query());
  if (url->has_fragment()) out += "#" + std::string(url->encoded_fragment());
  return out;
}

std::expected<void, host::IpcError> open_external(const shell::AppHandle& app,
                                                  std::string_view base_url, std::string_view url) {
  auto allowed = external_url_allowed(url, url_host(base_url));
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  if (!shell::open_url(app, *allowed)) {
    return std::unexpected(host::IpcError{host::IpcErrorKind::Unavailable,
                                          std::string(kBrowserUnavailable), std::nullopt,
                                          std::nullopt});
  }
  return {};
}

}  // namespace uvy::app
