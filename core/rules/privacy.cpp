#include "core/rules/privacy.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/rules/app_names.hpp"
#include "core/text/utf.hpp"

namespace uvy::rules {

namespace {

bool list_matches(const std::vector<std::string>& list, std::string_view app,
                  const std::optional<std::string>& host) {
  return std::ranges::any_of(list, [&](const std::string& entry) {
    return entry == app || (host && host_within(*host, entry));
  });
}

// An entry matches the host when it is the host or the text after one of the host's dots, so
// looking up those texts finds every entry the list walk would.
PrivacyVerdict indexed_match(const PrivacyRules& rules, std::string_view app,
                             const std::optional<std::string>& host) {
  PrivacyVerdict verdict = PrivacyVerdict::None;
  const auto note = [&](std::string_view name) {
    const auto found = rules.verdicts.find(name);
    if (found != rules.verdicts.end()) verdict = std::max(verdict, found->second);
    return verdict == PrivacyVerdict::Excluded;
  };
  if (note(app) || !host) return verdict;
  const std::string_view name = *host;
  if (note(name)) return verdict;
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    if (note(name.substr(dot + 1))) return verdict;
  }
  return verdict;
}

}  // namespace

PrivacyVerdict privacy_rule_match(const PrivacyRules& rules, std::string_view app,
                                  std::optional<std::string_view> host) {
  const std::string app_name = normalize_app_name(app);
  std::optional<std::string> host_name;
  if (host) host_name = normalize_app_name(*host);
  // Rules put together by hand, without compile_privacy_rules, have no index.
  if (rules.verdicts.size() == rules.excluded.size() + rules.private_.size()) {
    return indexed_match(rules, app_name, host_name);
  }
  if (list_matches(rules.excluded, app_name, host_name)) return PrivacyVerdict::Excluded;
  if (list_matches(rules.private_, app_name, host_name)) return PrivacyVerdict::Private;
  return PrivacyVerdict::None;
}

std::vector<std::string> normalize_rule_list(std::span<const std::string> entries) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : entries) {
    if (kept.size() >= kPrivacyRulesPerList) break;
    std::string name = normalize_app_name(entry);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || text::utf16_length(name) >= kPrivacyPatternUnitsLimit) continue;
    if (!seen.insert(name).second) continue;
    kept.push_back(std::move(name));
  }
  return kept;
}

PrivacyRules compile_privacy_rules(std::span<const std::string> excluded,
                                   std::span<const std::string> private_entries) {
  PrivacyRules rules;
  rules.excluded = normalize_rule_list(excluded);
  rules.private_ = normalize_rule_list(private_entries);
  for (const std::string& entry : rules.excluded) {
    rules.verdicts.emplace(entry, PrivacyVerdict::Excluded);
  }
  std::erase_if(rules.private_,
                [&](const std::string& entry) { return rules.verdicts.contains(entry); });
  for (const std::string& entry : rules.private_) {
    rules.verdicts.emplace(entry, PrivacyVerdict::Private);
  }
  return rules;
}

}  // namespace uvy::rules
