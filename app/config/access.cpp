#include "app/config/access.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <boost/url/parse.hpp>

namespace uvy::app::config {

std::string_view config_error_text(ConfigError error) {
  switch (error) {
    case ConfigError::BadLabelPattern:
      return "a label pattern does not compile";
    case ConfigError::BadUrlPattern:
      return "a URL pattern does not compile";
    case ConfigError::BadScopeValue:
      return "a scope value is not valid JSON";
    case ConfigError::BadDevAddress:
      return "the development address is not a valid URL";
    case ConfigError::BadVersion:
      return "the version is not a valid semantic version";
  }
  return "invalid configuration";
}

std::expected<LabelPattern, ConfigError> LabelPattern::compile(std::string_view text) {
  if (text.empty()) return std::unexpected(ConfigError::BadLabelPattern);
  LabelPattern out;
  out.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*') {
      // Runs of "*" mean the same as one.
      if (out.pieces_.empty() || out.pieces_.back().kind != Piece::Kind::AnyRun) {
        out.pieces_.push_back({Piece::Kind::AnyRun, {}, false});
      }
    } else if (c == '?') {
      out.pieces_.push_back({Piece::Kind::AnyOne, {}, false});
    } else if (c == '[') {
      Piece piece{Piece::Kind::Class, {}, false};
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        piece.negated = true;
        ++j;
      }
      bool first = true;
      while (j < text.size() && (first || text[j] != ']')) {
        first = false;
        char lo = text[j];
        char hi = lo;
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          hi = text[j + 2];
          j += 2;
        }
        if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) {
          return std::unexpected(ConfigError::BadLabelPattern);
        }
        piece.bytes += lo;
        piece.bytes += hi;
        ++j;
      }
      if (j >= text.size()) return std::unexpected(ConfigError::BadLabelPattern);
      out.pieces_.push_back(std::move(piece));
      i = j;
    } else {
      if (c == '\\') {
        if (++i == text.size()) return std::unexpected(ConfigError::BadLabelPattern);
        c = text[i];
      }
      // A run of literal bytes is one piece: the table holds hundreds of patterns, mostly plain
      // names, and a piece per byte cost a third of a MB.
      if (out.pieces_.empty() || out.pieces_.back().kind != Piece::Kind::Literal) {
        out.pieces_.push_back({Piece::Kind::Literal, {}, false});
      }
      out.pieces_.back().bytes += c;
    }
  }
  out.pieces_.shrink_to_fit();
  return out;
}

bool LabelPattern::matches(std::string_view label) const {
  // The bytes the piece takes at `s`, or 0 when it does not match there.
  auto take = [&](const Piece& piece, std::size_t s) -> std::size_t {
    const auto c = static_cast<unsigned char>(label[s]);
    switch (piece.kind) {
      case Piece::Kind::Literal:
        return label.substr(s).starts_with(piece.bytes) ? piece.bytes.size() : 0;
      case Piece::Kind::AnyOne:
        return 1;
      case Piece::Kind::Class: {
        bool in = false;
        for (std::size_t k = 0; k + 1 < piece.bytes.size(); k += 2) {
          in = in || (static_cast<unsigned char>(piece.bytes[k]) <= c &&
                      c <= static_cast<unsigned char>(piece.bytes[k + 1]));
        }
        return in != piece.negated ? 1 : 0;
      }
      case Piece::Kind::AnyRun:
        break;
    }
    return 0;
  };
  // Greedy match that backs up to the last "*"; every other piece takes its bytes whole.
  std::size_t p = 0, s = 0;
  std::optional<std::size_t> star_piece;
  std::size_t star_text = 0;
  while (s < label.size()) {
    if (p < pieces_.size() && pieces_[p].kind == Piece::Kind::AnyRun) {
      star_piece = p++;
      star_text = s;
    } else if (const std::size_t taken = p < pieces_.size() ? take(pieces_[p], s) : 0; taken > 0) {
      ++p;
      s += taken;
    } else if (star_piece) {
      p = *star_piece + 1;
      s = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pieces_.size() && pieces_[p].kind == Piece::Kind::AnyRun) ++p;
  return p == pieces_.size();
}

std::expected<AccessTable, ConfigError> build_access_table(
    std::span<const tables::CommandKeyRow> rows) {
  AccessTable table;
  for (const auto& row : rows) {
    std::vector<CommandGrant> grants;
    grants.reserve(row.grants.size());
    for (const auto& grant_row : row.grants) {
      CommandGrant grant;
      for (std::string_view label : grant_row.windows) {
        auto pattern = LabelPattern::compile(label);
        if (!pattern) return std::unexpected(pattern.error());
        grant.windows.push_back(std::move(*pattern));
      }
      grants.push_back(std::move(grant));
    }
    table.allowed_commands.insert_or_assign(std::string(row.key), std::move(grants));
  }
  table.denied_commands.clear();
  table.command_scopes.clear();
  table.global_scopes.clear();
  table.app_commands_checked = false;
  return table;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The scheme before the first ":", when the text starts with one.
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return lower(url.substr(0, colon));
}

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

std::optional<WebOrigin> web_origin_of(std::string_view url) {
  auto scheme = scheme_of(url);
  // Only texts with an authority reach the URL parser (its debug build asserts on some others).
  if (!scheme || url.substr(scheme->size()).substr(0, 3) != "://") return std::nullopt;
  auto parsed = boost::urls::parse_uri(url);
  // Boost.URL 1.81 can end the host early and take the rest for the path: "http://127.0.0.1.x/"
  // reads as host "127.0.0.1" and path ".x/". After an authority a path is empty or starts
  // with "/"; anything else is no origin.
  if (!parsed || !(parsed->encoded_path().empty() || parsed->encoded_path().starts_with('/'))) {
    return std::nullopt;
  }
  WebOrigin out{*scheme, lower(parsed->encoded_host()), default_port(*scheme)};
  if (parsed->has_port()) {
    if (parsed->port().empty() || parsed->port_number() == 0) return std::nullopt;
    out.port = parsed->port_number();
  }
  return out;
}

bool same_origin(const WebOrigin& a, const WebOrigin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool context_matches(const GrantContext& context, const InvocationOrigin& origin) {
  if (context.kind == GrantContext::Kind::Local) {
    return origin.kind == InvocationOrigin::Kind::Local;
  }
  return origin.kind == InvocationOrigin::Kind::Remote && context.url_pattern &&
         context.url_pattern->matches(origin.url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const LabelPattern& p) { return p.matches(label); });
}

}  // namespace

InvocationOrigin classify_origin(std::string_view page_url, const LocalOrigins& origins) {
  auto scheme = scheme_of(page_url);
  if (scheme && std::find(origins.custom_schemes.begin(), origins.custom_schemes.end(), *scheme) !=
                    origins.custom_schemes.end()) {
    return InvocationOrigin::local();
  }
  if (auto origin = web_origin_of(page_url)) {
    if (same_origin(*origin, origins.bridge) ||
        (origins.dev_server && same_origin(*origin, *origins.dev_server))) {
      return InvocationOrigin::local();
    }
  }
  return InvocationOrigin::remote(std::string(page_url));
}

std::vector<const CommandGrant*> check_command_access(const AccessTable& table,
                                                      std::string_view key,
                                                      std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const InvocationOrigin& origin) {
  if (auto denied = table.denied_commands.find(key); denied != table.denied_commands.end()) {
    for (const auto& grant : denied->second) {
      if (context_matches(grant.context, origin)) return {};
    }
  }
  auto allowed = table.allowed_commands.find(key);
  if (allowed == table.allowed_commands.end()) return {};
  std::vector<const CommandGrant*> out;
  for (const auto& grant : allowed->second) {
    if (!context_matches(grant.context, origin)) continue;
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label)) {
      out.push_back(&grant);
    }
  }
  return out;
}

std::string access_refused_text(std::string_view key) {
  return fmt::format("Command {} not allowed by ACL", key);
}

std::expected<std::vector<const CommandGrant*>, AccessRefused> gate_invocation(
    const AccessTable& table, const Invocation& invocation, std::string_view channel_fetch_key) {
  // Pulling a channel's queued data is the shell's own plumbing, never a command to refuse.
  if (!channel_fetch_key.empty() && invocation.key == channel_fetch_key) {
    return std::vector<const CommandGrant*>{};
  }
  bool plugin = invocation.key.starts_with(kPluginKeyPrefix);
  // The application's own commands from its own pages go straight to the router. Events such as
  // "meeting://state" reach every window, the meeting window among them, over the bridge's event
  // stream, which is no command: so no grant is needed for them, and "plugin:event|listen"
  // stays refused there.
  if (!plugin && !table.app_commands_checked &&
      invocation.origin.kind == InvocationOrigin::Kind::Local) {
    return std::vector<const CommandGrant*>{};
  }
  auto grants = check_command_access(table, invocation.key, invocation.window_label,
                                     invocation.webview_label, invocation.origin);
  if (grants.empty()) return std::unexpected(AccessRefused{access_refused_text(invocation.key)});
  return grants;
}

}  // namespace uvy::app::config
