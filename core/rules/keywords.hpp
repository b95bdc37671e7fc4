#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The rules with an index from each rule's first word to the rules that start with it, built once
// when the keywords change: a title is matched by looking up its own words, not by trying every
// rule at every position.
class KeywordMatcher {
 public:
  KeywordMatcher() = default;
  explicit KeywordMatcher(std::vector<KeywordRule> rules);

  const std::vector<KeywordRule>& rules() const { return rules_; }

  // The same texts as match_title_keywords over rules().
  std::vector<std::string> match(std::string_view title) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::vector<KeywordRule> rules_;
  std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> by_first_word_;
};

// Trimmed keywords of 1 to kKeywordMaxUnits UTF-16 units with at least one word; a keyword with
// the word sequence of an earlier one is left out.
std::vector<KeywordRule> compile_keyword_rules(std::span<const std::string> keywords);

}  // namespace uvy::rules
