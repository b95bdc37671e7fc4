#include "app/commands_ui/proxy_url.hpp"

#include <vector>

#include "core/rules/url_host.hpp"
#include "core/text/ascii.hpp"

namespace uvy::app {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void percent_encode_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

bool in_path_encode_set(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

bool in_query_encode_set(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\'';
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || text::equals_ascii_ci(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || text::equals_ascii_ci(segment, ".%2e") ||
         text::equals_ascii_ci(segment, "%2e.") || text::equals_ascii_ci(segment, "%2e%2e");
}

// "/a/./b/../c" becomes "/a/c"; a dot segment at the end leaves a trailing "/".
std::string resolve_path(std::string_view raw) {
  std::vector<std::string> segments;
  if (raw.empty()) return "/";
  std::string_view rest = raw.substr(1);  // raw starts with "/"
  while (true) {
    const std::size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    std::string_view segment = last ? rest : rest.substr(0, slash);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_path_encode_set(byte)) {
          percent_encode_byte(encoded, byte);
        } else {
          encoded += c;
        }
      }
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto& segment : segments) {
    path += '/';
    path += segment;
  }
  return path.empty() ? "/" : path;
}

}  // namespace

std::optional<ProxyUrl> parse_proxy_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;

  ProxyUrl url;
  for (std::size_t i = 0; i < colon; ++i) url.scheme += text::ascii_lower(input[i]);
  if (url.scheme != "http" && url.scheme != "https") return url;
  url.special = true;

  const auto host = rules::http_url_host(input);
  if (!host) return std::nullopt;
  url.host = host->text;
  for (char& c : url.host) c = text::ascii_lower(c);

  std::size_t begin = colon + 1;
  while (begin < input.size() && (input[begin] == '/' || input[begin] == '\\')) ++begin;
  std::size_t end = input.find_first_of("/\\?#", begin);
  if (end == std::string::npos) end = input.size();
  std::string_view authority = std::string_view(input).substr(begin, end - begin);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  bool in_brackets = false;
  std::optional<std::uint32_t> port;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      const std::string_view digits = authority.substr(i + 1);
      if (!digits.empty()) {
        std::uint32_t value = 0;
        for (const char c : digits) {
          if (!is_ascii_digit(c)) return std::nullopt;
          value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
        }
        if (value > 65535) return std::nullopt;
        port = value;
      }
      break;
    }
  }
  url.port = static_cast<std::uint16_t>(port.value_or(url.scheme == "https" ? 443 : 80));

  std::string_view rest = std::string_view(input).substr(end);
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    std::string query;
    for (const char c : rest.substr(question + 1)) {
      const auto byte = static_cast<unsigned char>(c);
      if (in_query_encode_set(byte)) {
        percent_encode_byte(query, byte);
      } else {
        query += c;
      }
    }
    url.query = std::move(query);
    rest = rest.substr(0, question);
  }
  // A backslash stays as written so that the path check sees it; a browser would read it as "/".
  if (!rest.empty() && rest.front() == '\\') {
    url.path = std::string(rest);
  } else {
    url.path = resolve_path(rest);
  }
  return url;
}

bool same_origin(const ProxyUrl& a, const ProxyUrl& b) {
  return a.special && b.special && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace uvy::app
