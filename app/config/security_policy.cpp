#include "app/config/security_policy.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace uvy::app::config {

void ContentPolicy::insert(std::string directive, std::string sources) {
  auto it = std::find_if(directives_.begin(), directives_.end(),
                         [&](const auto& entry) { return entry.first == directive; });
  if (it != directives_.end()) {
    it->second = std::move(sources);
  } else {
    directives_.emplace_back(std::move(directive), std::move(sources));
  }
}

const std::string* ContentPolicy::find(std::string_view directive) const {
  auto it = std::find_if(directives_.begin(), directives_.end(),
                         [&](const auto& entry) { return entry.first == directive; });
  return it == directives_.end() ? nullptr : &it->second;
}

ContentPolicy content_policy_from_rows(std::span<const tables::DirectiveRow> rows) {
  ContentPolicy policy;
  for (const auto& row : rows) policy.insert(std::string(row.directive), std::string(row.sources));
  return policy;
}

const ContentPolicy* policy_to_serve(const SecurityPolicy& security, FrontEndSource source) {
  if (source == FrontEndSource::DevServer && security.dev_content_policy) {
    return &*security.dev_content_policy;
  }
  return security.content_policy ? &*security.content_policy : nullptr;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) blank = text.size();
    if (blank > start) out.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

// Replaces each placeholder with a fresh random number and returns one nonce source per
// replacement.
std::expected<std::vector<std::string>, PolicyError> fill_nonces(
    std::string& body, std::string_view placeholder, const runtime::RandomSource& random) {
  std::vector<std::string> sources;
  for (std::size_t at = body.find(placeholder); at != std::string::npos;) {
    std::array<std::uint8_t, 8> bytes{};
    if (!random || !random(bytes)) return std::unexpected(PolicyError::RandomUnavailable);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    std::string number = std::to_string(value);
    body.replace(at, placeholder.size(), number);
    sources.push_back("'nonce-" + number + "'");
    at = body.find(placeholder, at + number.size());
  }
  return sources;
}

}  // namespace

std::expected<ServedPage, PolicyError> apply_policy(const ContentPolicy& policy,
                                                    const PolicyHosts& hosts, std::string body,
                                                    std::span<const HashSource> hashes,
                                                    const runtime::RandomSource& random) {
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  for (const auto& [directive, sources] : policy.directives()) {
    std::string filled = sources;
    replace_all(filled, kIpcHostPlaceholder, hosts.ipc_host);
    replace_all(filled, kAssetHostPlaceholder, hosts.asset_host);
    lists.emplace_back(directive, split_blanks(filled));
  }
  std::vector<std::string> script_hashes, style_hashes;
  for (const auto& hash : hashes) {
    (hash.kind == HashSource::Kind::Script ? script_hashes : style_hashes).emplace_back(hash.text);
  }
  struct Kind {
    std::string_view directive;
    std::string_view placeholder;
    const std::vector<std::string>* hashes;
  };
  for (const Kind& kind : {Kind{"script-src", kScriptNoncePlaceholder, &script_hashes},
                           Kind{"style-src", kStyleNoncePlaceholder, &style_hashes}}) {
    auto list = std::find_if(lists.begin(), lists.end(),
                             [&](const auto& entry) { return entry.first == kind.directive; });
    // Without the directive the page is left as it is and its hashes of this kind are dropped.
    if (list == lists.end()) continue;
    auto nonces = fill_nonces(body, kind.placeholder, random);
    if (!nonces) return std::unexpected(nonces.error());
    list->second.insert(list->second.end(), nonces->begin(), nonces->end());
    list->second.insert(list->second.end(), kind.hashes->begin(), kind.hashes->end());
  }
  ServedPage out{std::move(body), {}};
  for (const auto& [directive, sources] : lists) {
    if (!out.content_security_policy.empty()) out.content_security_policy += "; ";
    out.content_security_policy += directive;
    for (const auto& source : sources) {
      out.content_security_policy += ' ';
      out.content_security_policy += source;
    }
  }
  return out;
}

}  // namespace uvy::app::config
