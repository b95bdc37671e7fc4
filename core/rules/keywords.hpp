#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uvy::rules {

inline constexpr std::size_t kKeywordMaxUnits = 100;
inline constexpr std::size_t kMaxTitleKeywords = 50;

struct KeywordRule {
  std::string text;                // as configured, trimmed
  std::vector<std::string> words;  // title_words(text), never empty

  friend bool operator==(const KeywordRule&, const KeywordRule&) = default;
};

// The lower-cased text cut at every character that is not alphanumeric; empty pieces dropped.
std::vector<std::string> title_words(std::string_view text);

// One step over text that is already lower-cased: the next word at or after `pos`, with `pos`
// moved past it, or nothing at the end.
std::optional<std::string_view> next_title_word(std::string_view lowered, std::size_t& pos);

// Texts of the rules whose words occur as consecutive words of the title, in rule order, at most
// kMaxTitleKeywords of them.
std::vector<std::string> match_title_keywords(std::span<const KeywordRule> rules,
                                              std::string_view title);

// Trimmed keywords of 1 to kKeywordMaxUnits UTF-16 units with at least one word; a keyword with
// the word sequence of an earlier one is left out.
std::vector<KeywordRule> compile_keyword_rules(std::span<const std::string> keywords);

}  // namespace uvy::rules
