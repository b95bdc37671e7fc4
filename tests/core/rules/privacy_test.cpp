#include "core/rules/privacy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvy::rules {
namespace {

using Texts = std::vector<std::string>;

TEST(PrivacyRuleMatch, AppHostAndParentDomains) {
  const PrivacyRules rules =
      compile_privacy_rules(Texts{"example.com", "Slack"}, Texts{"bank.co.uk", "Notes"});
  struct Case {
    std::string_view app;
    std::optional<std::string_view> host;
    PrivacyVerdict verdict;
  };
  const Case cases[] = {
      {"Safari", "mail.example.com", PrivacyVerdict::Excluded},
      {"Safari", "a.b.example.com", PrivacyVerdict::Excluded},
      {"Safari", "myexample.com", PrivacyVerdict::None},  // no dot before the entry
      {"Safari", "example.com.evil.org", PrivacyVerdict::None},
      {"Safari", "WWW.Example.COM", PrivacyVerdict::Excluded},  // host normalised
      {"example.com", std::nullopt, PrivacyVerdict::Excluded},  // an app named like the site
      {" SLACK.exe ", std::nullopt, PrivacyVerdict::Excluded},
      {"Safari", "online.bank.co.uk", PrivacyVerdict::Private},
      {"notes", "example.com", PrivacyVerdict::Excluded},  // excluded wins over private
      {"Notes", "a.b.example.com", PrivacyVerdict::Excluded},
      {"Notes", std::nullopt, PrivacyVerdict::Private},
      {"Notes App", "co.uk", PrivacyVerdict::None},
      {"Safari", "", PrivacyVerdict::None},
      {"Safari", std::nullopt, PrivacyVerdict::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(privacy_rule_match(rules, c.app, c.host), c.verdict)
        << c.app << " " << c.host.value_or("(no host)");
  }
}

TEST(PrivacyRuleMatch, EntryInBothListsIsExcluded) {
  const PrivacyRules rules =
      compile_privacy_rules(Texts{"Slack", "x.org"}, Texts{"zoom", " slack ", "X.ORG.", "notes"});
  EXPECT_EQ(rules.excluded, (Texts{"slack", "x.org"}));
  EXPECT_EQ(rules.private_, (Texts{"zoom", "notes"}));
  EXPECT_EQ(privacy_rule_match(rules, "Slack", std::nullopt), PrivacyVerdict::Excluded);
  EXPECT_EQ(privacy_rule_match(rules, "Safari", "docs.x.org"), PrivacyVerdict::Excluded);
}

// Compiled rules answer from their index of names; rules put together by hand walk the lists. Both
// must give the same verdicts, including for entries that start with a dot or end a longer host.
TEST(PrivacyRuleMatch, IndexAnswersAsTheLists) {
  const PrivacyRules compiled = compile_privacy_rules(
      Texts{"example.com", "Slack", ".hidden.org", "com.au"}, Texts{"bank.co.uk", "notes", "org"});
  const PrivacyRules by_hand{compiled.excluded, compiled.private_, {}};
  const std::optional<std::string_view> hosts[] = {std::nullopt,
                                                   "example.com",
                                                   "a.example.com",
                                                   "xexample.com",
                                                   "a..hidden.org",
                                                   "hidden.org",
                                                   "x.hidden.org",
                                                   "shop.com.au",
                                                   "com.au",
                                                   "online.bank.co.uk",
                                                   "bank.co.uk.evil",
                                                   "www.example.org",
                                                   "org",
                                                   "",
                                                   "."};
  for (const std::string_view app : {"Safari", "slack", "Notes", "example.com", "org"}) {
    for (const auto& host : hosts) {
      EXPECT_EQ(privacy_rule_match(compiled, app, host), privacy_rule_match(by_hand, app, host))
          << app << " " << host.value_or("(no host)");
    }
  }
}

TEST(PrivacyRuleList, NormalisesAndDrops) {
  const Texts in = {
      "  WWW.Example.COM.  ",  // -> example.com
      "example.com..",         // duplicate after normalising
      "...",                   // nothing left
      "",
      " \t ",
      "Slack.app",  // only ".exe" is an application suffix
      "Tool.EXE",
      "tool",
      "www.",
  };
  EXPECT_EQ(normalize_rule_list(in), (Texts{"example.com", "slack.app", "tool"}));
}

TEST(PrivacyRuleList, LengthLimitCountsUtf16Units) {
  std::string emoji126;
  for (int i = 0; i < 126; ++i) emoji126 += "\U0001F600";
  const Texts in = {
      std::string(253, 'a'), std::string(254, 'b'),
      emoji126 + "c",   // 253 units, 505 bytes
      emoji126 + "dd",  // 254 units
  };
  EXPECT_EQ(normalize_rule_list(in), (Texts{std::string(253, 'a'), emoji126 + "c"}));
}

TEST(PrivacyRuleList, CapCountsKeptEntries) {
  Texts in = {"dup", "dup", "", "DUP."};
  for (int i = 0; i < 205; ++i) in.push_back("site" + std::to_string(i) + ".org");
  const Texts out = normalize_rule_list(in);
  ASSERT_EQ(out.size(), kPrivacyRulesPerList);
  EXPECT_EQ(out.front(), "dup");
  EXPECT_EQ(out[1], "site0.org");
  EXPECT_EQ(out.back(), "site198.org");
}

TEST(PrivacyRuleList, EmptyInputGivesEmptyRules) {
  EXPECT_EQ(compile_privacy_rules({}, {}), PrivacyRules{});
}

}  // namespace
}  // namespace uvy::rules
