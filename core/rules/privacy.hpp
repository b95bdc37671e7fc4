#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace uvy::rules {

inline constexpr std::size_t kPrivacyRulesPerList = 200;
// A pattern this long (UTF-16 code units) or longer is dropped.
inline constexpr std::size_t kPrivacyPatternUnitsLimit = 254;

enum class PrivacyVerdict : std::uint8_t { None = 0, Private = 1, Excluded = 2 };

struct PrivacyNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Normalised application names or sites, in the user's order, without duplicates.
struct PrivacyRules {
  std::vector<std::string> excluded;
  // `private` is a keyword. Never holds an entry of `excluded`.
  std::vector<std::string> private_;
  // Every entry of both lists with its verdict, filled by compile_privacy_rules: a sample looks
  // up its app and each parent domain of its host instead of walking the lists.
  std::unordered_map<std::string, PrivacyVerdict, PrivacyNameHash, std::equal_to<>> verdicts;

  friend bool operator==(const PrivacyRules&, const PrivacyRules&) = default;
};

// Excluded entries win over private ones. An entry matches the app, the host, or a parent domain
// of the host.
PrivacyVerdict privacy_rule_match(const PrivacyRules& rules, std::string_view app,
                                  std::optional<std::string_view> host);

// Each entry normalised as an app name without trailing dots; empty, too long and repeated
// entries are dropped, and the walk stops at kPrivacyRulesPerList kept entries.
std::vector<std::string> normalize_rule_list(std::span<const std::string> entries);

PrivacyRules compile_privacy_rules(std::span<const std::string> excluded,
                                   std::span<const std::string> private_entries);

}  // namespace uvy::rules
