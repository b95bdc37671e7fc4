#include "core/rules/url_host.hpp"

#include <algorithm>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/pct_string_view.hpp>
#include <memory>
#include <vector>

#include "core/text/icu.hpp"
#include "core/text/utf.hpp"

namespace uvy::rules {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_ci(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Decimal, "0x" hexadecimal or "0" octal; values past 32 bits saturate, which keeps them too big.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char c : part) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, kCap);
  }
  return value;
}

// A domain whose last label reads as a number is parsed as an IPv4 address instead.
bool ends_in_a_number(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

bool is_ipv4_address(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = host.find('.', begin);
    parts.push_back(host.substr(begin, dot == std::string_view::npos ? dot : dot - begin));
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return false;
    const bool last = i + 1 == parts.size();
    if (!last && *number > 255) return false;
    if (last && *number >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return false;
  }
  return true;
}

const UIDNA* uts46(const text::Icu& library) {
  // Never freed, like the suffix list: lookups may still run while the process ends.
  static const UIDNA* const idna = [&library] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = library.idna_open_uts46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                              UIDNA_NONTRANSITIONAL_TO_ASCII |
                                              UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                          &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Hyphen placement and DNS lengths are not checked by URL parsing.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool plain = true;
  for (const char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  std::size_t begin = 0;
  while (plain && begin <= domain.size()) {
    if (equals_ascii_ci(domain.substr(begin, 4), "xn--")) plain = false;
    const std::size_t dot = domain.find('.', begin);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  std::string ascii;
  if (plain) {
    // For ASCII without punycode labels the UTS-46 mapping is plain lower-casing.
    ascii.reserve(domain.size());
    for (const char c : domain) ascii.push_back(ascii_lower(c));
  } else {
    const text::Icu* library = text::icu();
    if (library == nullptr) return std::nullopt;
    const UIDNA* idna = uts46(*library);
    if (idna == nullptr) return std::nullopt;
    const auto length = static_cast<int32_t>(domain.size());
    ascii.resize(domain.size() * 4 + 16);
    for (;;) {
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      UErrorCode status = U_ZERO_ERROR;
      const int32_t written =
          library->idna_name_to_ascii_utf8(idna, domain.data(), length, ascii.data(),
                                           static_cast<int32_t>(ascii.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && written > static_cast<int32_t>(ascii.size())) {
        ascii.resize(static_cast<std::size_t>(written));
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
      ascii.resize(static_cast<std::size_t>(written));
      break;
    }
  }
  if (ascii.empty()) return std::nullopt;
  for (const char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return ascii;
}

std::optional<UrlHost> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    if (!boost::urls::parse_ipv6_address(input.substr(1, input.size() - 2))) return std::nullopt;
    return UrlHost{HostKind::Ipv6, std::string(input)};
  }
  // A "%" without two hex digits would survive decoding and is forbidden in a domain anyway.
  const auto encoded = boost::urls::make_pct_string_view(input);
  if (!encoded) return std::nullopt;
  const std::string domain = encoded->decode();
  // Invalid UTF-8 would decode to U+FFFD, which UTS-46 refuses.
  if (!text::is_valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    if (!is_ipv4_address(*ascii)) return std::nullopt;
    return UrlHost{HostKind::Ipv4, std::string(input)};
  }
  return UrlHost{HostKind::Domain, std::move(*ascii)};
}

}  // namespace

std::optional<UrlHost> http_url_host(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) {
    address.remove_prefix(1);
  }
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) {
    address.remove_suffix(1);
  }
  std::string input;
  input.reserve(address.size());
  for (const char c : address) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  const std::size_t colon = input.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view scheme = std::string_view(input).substr(0, colon);
  if (!equals_ascii_ci(scheme, "http") && !equals_ascii_ci(scheme, "https")) return std::nullopt;

  // Special schemes skip any run of slashes and backslashes before the authority.
  std::size_t begin = colon + 1;
  while (begin < input.size() && (input[begin] == '/' || input[begin] == '\\')) ++begin;
  const std::size_t end = input.find_first_of("/\\?#", begin);
  std::string_view authority = std::string_view(input).substr(
      begin, end == std::string::npos ? std::string::npos : end - begin);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  bool in_brackets = false;
  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, port_colon);
  if (host.empty()) return std::nullopt;
  if (port_colon != std::string_view::npos) {
    std::uint32_t port = 0;
    for (const char c : authority.substr(port_colon + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
    }
    if (port > 65535) return std::nullopt;
  }
  return parse_host(host);
}

}  // namespace uvy::rules
