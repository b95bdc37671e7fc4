#include "core/rules/keywords.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text/unicode.hpp"
#include "core/text/utf.hpp"

namespace uvy::rules {

namespace {

// Advances over one character; a byte that is not UTF-8 counts as a separator.
bool next_is_word_char(std::string_view text, std::size_t& pos) {
  const auto cp = text::decode_utf8(text, pos);
  if (!cp) {
    ++pos;
    return false;
  }
  return text::is_alphanumeric(*cp);
}

}  // namespace

std::optional<std::string_view> next_title_word(std::string_view lowered, std::size_t& pos) {
  while (pos < lowered.size()) {
    const std::size_t begin = pos;
    if (!next_is_word_char(lowered, pos)) continue;
    std::size_t end = pos;
    while (pos < lowered.size()) {
      std::size_t next = pos;
      if (!next_is_word_char(lowered, next)) break;
      end = pos = next;
    }
    return lowered.substr(begin, end - begin);
  }
  return std::nullopt;
}

std::vector<std::string> title_words(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (auto word = next_title_word(lowered, pos)) words.emplace_back(*word);
  return words;
}

std::vector<std::string> match_title_keywords(std::span<const KeywordRule> rules,
                                              std::string_view title) {
  std::vector<std::string> matched;
  if (rules.empty()) return matched;
  const std::string lowered = text::to_lower(title);
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (auto word = next_title_word(lowered, pos)) words.push_back(*word);

  for (const KeywordRule& rule : rules) {
    const std::size_t k = rule.words.size();
    if (k == 0 || k > words.size()) continue;
    for (std::size_t at = 0; at + k <= words.size(); ++at) {
      if (std::equal(rule.words.begin(), rule.words.end(), words.begin() + at)) {
        matched.push_back(rule.text);
        break;
      }
    }
    if (matched.size() >= kMaxTitleKeywords) break;
  }
  return matched;
}

KeywordMatcher::KeywordMatcher(std::vector<KeywordRule> rules) : rules_(std::move(rules)) {
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (!rules_[i].words.empty()) by_first_word_[rules_[i].words.front()].push_back(i);
  }
}

std::vector<std::string> KeywordMatcher::match(std::string_view title) const {
  std::vector<std::string> matched;
  if (rules_.empty()) return matched;
  const std::string lowered = text::to_lower(title);
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (auto word = next_title_word(lowered, pos)) words.push_back(*word);

  std::vector<std::size_t> hits;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const auto starting = by_first_word_.find(words[at]);
    if (starting == by_first_word_.end()) continue;
    for (const std::size_t rule : starting->second) {
      const std::vector<std::string>& need = rules_[rule].words;
      if (need.size() <= words.size() - at &&
          std::equal(need.begin(), need.end(), words.begin() + static_cast<std::ptrdiff_t>(at))) {
        hits.push_back(rule);
      }
    }
  }
  // Rule order, each rule once, as the plain scan gives them.
  std::ranges::sort(hits);
  const auto repeated = std::ranges::unique(hits);
  hits.erase(repeated.begin(), repeated.end());
  if (hits.size() > kMaxTitleKeywords) hits.resize(kMaxTitleKeywords);
  matched.reserve(hits.size());
  for (const std::size_t rule : hits) matched.push_back(rules_[rule].text);
  return matched;
}

std::vector<KeywordRule> compile_keyword_rules(std::span<const std::string> keywords) {
  std::vector<KeywordRule> rules;
  // Words never hold a NUL, so joining them with one keys the sequence exactly.
  std::unordered_set<std::string> sequences;
  for (const std::string& keyword : keywords) {
    const std::string_view trimmed = text::trim_white_space(keyword);
    const std::size_t units = text::utf16_length(trimmed);
    if (units == 0 || units > kKeywordMaxUnits) continue;
    std::vector<std::string> words = title_words(trimmed);
    if (words.empty()) continue;
    std::string key;
    for (const std::string& word : words) {
      key += word;
      key.push_back('\0');
    }
    if (!sequences.insert(std::move(key)).second) continue;
    rules.push_back({std::string(trimmed), std::move(words)});
  }
  return rules;
}

}  // namespace uvy::rules
