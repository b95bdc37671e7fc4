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

}  // namespace

PrivacyVerdict privacy_rule_match(const PrivacyRules& rules, std::string_view app,
                                  std::optional<std::string_view> host) {
  const std::string app_name = normalize_app_name(app);
  std::optional<std::string> host_name;
  if (host) host_name = normalize_app_name(*host);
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
  std::erase_if(rules.private_, [&](const std::string& entry) {
    return std::ranges::find(rules.excluded, entry) != rules.excluded.end();
  });
  return rules;
}

}  // namespace uvy::rules
