#include "core/rules/keywords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvy::rules {
namespace {

using Texts = std::vector<std::string>;

TEST(TitleWords, SplitsAtEveryNonAlphanumeric) {
  struct Case {
    std::string_view title;
    Texts words;
  };
  const Case cases[] = {
      {"Q3-Report (final).xlsx \u2014 Excel", {"q3", "report", "final", "xlsx", "excel"}},
      {"", {}},
      {" --- !!! ", {}},
      {"snake_case a\U0001F600b", {"snake", "case", "a", "b"}},
      // Letters of any script, and the three number categories.
      {"\u00C9COLE na\u00EFve \u5317\u4EAC", {"\u00E9cole", "na\u00EFve", "\u5317\u4EAC"}},
      {"\u0661\u0662 \u216B \u00BD", {"\u0661\u0662", "\u217B", "\u00BD"}},
      {"x\xFFy", {"x", "y"}},  // a stray byte separates
  };
  for (const auto& c : cases) EXPECT_EQ(title_words(c.title), c.words) << c.title;
}

TEST(TitleWords, IteratorStepsOverLoweredText) {
  const std::string_view lowered = "a-bc  d";
  std::size_t pos = 0;
  EXPECT_EQ(next_title_word(lowered, pos), "a");
  EXPECT_EQ(next_title_word(lowered, pos), "bc");
  EXPECT_EQ(next_title_word(lowered, pos), "d");
  EXPECT_EQ(next_title_word(lowered, pos), std::nullopt);
  EXPECT_EQ(pos, lowered.size());
}

TEST(KeywordRules, CompileTrimsChecksAndDeduplicates) {
  std::string hundred(98, 'a');
  hundred += "\U0001F600";  // 100 units
  const Texts in = {
      "  Budget  ",
      "budget",
      "Road-Map",
      "road map",
      "!!!",
      "",
      "   ",
      std::string(100, 'z'),
      std::string(101, 'y'),
      hundred,
      std::string(99, 'b') + "\U0001F600",  // 101 units
      "q3 report",
  };
  const std::vector<KeywordRule> rules = compile_keyword_rules(in);
  const std::vector<KeywordRule> expected = {
      {"Budget", {"budget"}},
      {"Road-Map", {"road", "map"}},
      {std::string(100, 'z'), {std::string(100, 'z')}},
      {hundred, {std::string(98, 'a')}},
      {"q3 report", {"q3", "report"}},
  };
  EXPECT_EQ(rules, expected);
}

TEST(TitleKeywords, ConsecutiveWordsInRuleOrder) {
  const auto rules = compile_keyword_rules(
      Texts{"report q3", "Q3 Report", "final excel", "rep", "excel", "q3 final", "xlsx excel"});
  EXPECT_EQ(match_title_keywords(rules, "Q3-Report (final).xlsx \u2014 Excel"),
            (Texts{"Q3 Report", "excel", "xlsx excel"}));
  EXPECT_EQ(match_title_keywords(rules, ""), Texts{});
  EXPECT_EQ(match_title_keywords({}, "Q3 report"), Texts{});
}

TEST(TitleKeywords, LongerRuleThanTitleNeverMatches) {
  const auto rules = compile_keyword_rules(Texts{"a b c d", "b c"});
  EXPECT_EQ(match_title_keywords(rules, "A B C"), (Texts{"b c"}));
}

TEST(TitleKeywords, StopsAtFiftyTexts) {
  Texts keywords;
  std::string title;
  for (int i = 0; i < 60; ++i) {
    keywords.push_back("Word" + std::to_string(i));
    title += "word" + std::to_string(i) + " ";
  }
  const auto matched = match_title_keywords(compile_keyword_rules(keywords), title);
  ASSERT_EQ(matched.size(), kMaxTitleKeywords);
  EXPECT_EQ(matched.front(), "Word0");
  EXPECT_EQ(matched.back(), "Word49");
}

// The indexed matcher finds rules from the title's words; it must still answer in rule order, each
// rule once, and cut at fifty by rule order rather than by where in the title a rule matched.
TEST(KeywordMatcher, AnswersAsThePlainScan) {
  Texts sixty;
  std::string backwards;
  for (int i = 0; i < 60; ++i) {
    sixty.push_back("w" + std::to_string(i));
    backwards = "w" + std::to_string(i) + " " + backwards;
  }
  struct Case {
    Texts keywords;
    std::string title;
  };
  const Case cases[] = {
      {{"excel", "q3 report"}, "Q3 Report \u2014 Excel"},
      {{"q3 final", "q3 report", "q3", "report q3"}, "q3 report q3 final"},
      {{"a b", "a b c", "a"}, "x a b a b c"},
      {{"a b c d", "c d"}, "a b c"},
      {{"b\u00FCcher", "\u00C9cole"}, "\u00C9COLE B\u00DCCHER"},
      {{"x"}, ""},
      {{}, "anything"},
      {sixty, backwards},
  };
  for (const auto& c : cases) {
    const auto rules = compile_keyword_rules(c.keywords);
    EXPECT_EQ(KeywordMatcher(rules).match(c.title), match_title_keywords(rules, c.title))
        << c.title;
  }
  const auto rules = compile_keyword_rules(sixty);
  const Texts matched = KeywordMatcher(rules).match(backwards);
  ASSERT_EQ(matched.size(), kMaxTitleKeywords);
  EXPECT_EQ(matched.front(), "w0");
  EXPECT_EQ(matched.back(), "w49");
}

}  // namespace
}  // namespace uvy::rules
