#include "core/rules/title_domain.hpp"

#include "core/rules/public_suffix.hpp"
#include "core/rules/url_host.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf.hpp"

namespace uvy::rules {

namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool is_separator(char32_t c) {
  if (c < 0x80) return c == '"' || c == ',' || c == '|' || c == ' ' || (c >= '\t' && c <= '\r');
  switch (c) {
    case U'\u00B7':  // middle dot
    case U'\u2013':  // en dash
    case U'\u2014':  // em dash
    case U'\u201C':
    case U'\u201D':
    case U'\u2022':  // bullet
      return true;
    default:
      return text::is_white_space(c);
  }
}

bool is_leading_strip(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U'(':
    case U'*':
    case U'<':
    case U'[':
    case U'{':
    case U'\u00AB':
    case U'\u2018':
    case U'\u201C':
      return true;
    default:
      return false;
  }
}

bool is_trailing_strip(char32_t c) {
  switch (c) {
    case U')':
    case U']':
    case U'}':
    case U'>':
    case U'"':
    case U'\'':
    case U'\u2019':
    case U'\u201D':
    case U'\u00BB':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'!':
    case U'?':
    case U'\u2026':
    case U'*':
      return true;
    default:
      return false;
  }
}

// One character at `pos`; a byte that is not UTF-8 reads as U+FFFD, which no set holds.
char32_t next_char(std::string_view text, std::size_t& pos) {
  if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
    ++pos;
    return byte;
  }
  if (auto cp = text::decode_utf8(text, pos)) return *cp;
  ++pos;
  return U'\uFFFD';
}

std::string_view strip_token(std::string_view token) {
  std::size_t begin = 0;
  while (begin < token.size()) {
    std::size_t next = begin;
    if (!is_leading_strip(next_char(token, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < token.size();) {
    if (!is_trailing_strip(next_char(token, pos))) end = pos;
  }
  return token.substr(begin, end - begin);
}

bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool is_dns_shaped(std::string_view host) {
  if (host.size() > kMaxHostBytes) return false;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = host.find('.', begin);
    const std::string_view label =
        host.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    begin = dot + 1;
  }
}

std::optional<std::string> accepted_host(std::string_view address) {
  const auto host = http_url_host(address);
  if (!host || host->kind != HostKind::Domain) return std::nullopt;
  std::string_view name = host->text;
  while (name.ends_with('.')) name.remove_suffix(1);
  if (!is_dns_shaped(name) || !has_registrable_name(name)) return std::nullopt;
  // "www.co.uk" keeps its prefix: "co.uk" alone is no site.
  if (name.size() >= 4 && name.starts_with("www.") && has_registrable_name(name.substr(4))) {
    name.remove_prefix(4);
  }
  return std::string(name);
}

}  // namespace

std::optional<std::string> domain_from_title(std::string_view title) {
  std::optional<std::string> candidate;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t begin = pos;
    std::size_t end = pos;
    while (pos < title.size()) {
      std::size_t next = pos;
      if (is_separator(next_char(title, next))) break;
      end = pos = next;
    }
    if (pos == begin) {
      next_char(title, pos);  // the separator itself
      continue;
    }
    const std::string_view token = strip_token(title.substr(begin, end - begin));
    if (token.empty() || token.find('@') != std::string_view::npos) continue;

    // Only ASCII letters can spell these prefixes once lower-cased, so an ASCII test suffices.
    const bool explicit_address =
        starts_with_ascii_ci(token, "http://") || starts_with_ascii_ci(token, "https://");
    std::optional<std::string> host;
    if (explicit_address) {
      host = accepted_host(token);
      if (host) return host;
      continue;
    }
    if (token.find("://") != std::string_view::npos) continue;
    if (token.find('.') == std::string_view::npos) continue;
    std::string address = "https://";
    address += token;
    host = accepted_host(address);
    if (host) candidate = std::move(host);
  }
  return candidate;
}

}  // namespace uvy::rules
