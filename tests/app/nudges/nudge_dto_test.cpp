#include "app/nudges/nudge_dto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace uvy::app {
namespace {

constexpr const char* kActions = R"([{"id":"yes","label":"Yes","opens_app":false}])";

std::string nudge_object(const std::string& extra = "") {
  return std::string(R"({"id":"a","rule_key":"r","title":"t","body":"b","actions":)") + kActions +
         R"(,"status":"sent","expires_at":"x")" + extra + "}";
}

TEST(NudgeDtoReader, ReadsObjectsAndArraysOfSevenStrictly) {
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {nudge_object(), true},
      {nudge_object(R"(,"extra":{"any":[1,2]})"), true},
      {std::string(R"(["a","r","t","b",)") + kActions + R"(,"sent","x"])", true},
      {R"(["a","r","t","b",[["yes","Yes",true]],"sent","x"])", true},
      {R"(["a","r","t","b",[],"sent"])", false},
      {R"(["a","r","t","b",[],"sent","x","y"])", false},
      {R"({"id":"a","rule_key":"r","title":"t","body":"b","actions":[],"status":"sent"})", false},
      {R"({"id":null,"rule_key":"r","title":"t","body":"b","actions":[],"status":"sent",)"
       R"("expires_at":"x"})",
       false},
      {R"({"id":"a","rule_key":"r","title":"t","body":"b","actions":[],"status":"sent",)"
       R"("expires_at":null})",
       false},
      {R"({"id":"a","rule_key":"r","title":7,"body":"b","actions":[],"status":"sent",)"
       R"("expires_at":"x"})",
       false},
      {R"({"id":"a","rule_key":"r","title":"t","body":"b","actions":{},"status":"sent",)"
       R"("expires_at":"x"})",
       false},
      {R"({"id":"a","rule_key":"r","title":"t","body":"b","actions":[{"id":"y","label":"Y"}],)"
       R"("status":"sent","expires_at":"x"})",
       false},
      {R"({"id":"a","rule_key":"r","title":"t","body":"b","actions":[["y","Y"]],)"
       R"("status":"sent","expires_at":"x"})",
       false},
      {R"({"id":"a","rule_key":"r","title":"t","body":"b",)"
       R"("actions":[{"id":"y","label":"Y","opens_app":"yes"}],"status":"sent","expires_at":"x"})",
       false},
      {"\"a\"", false},
  };
  for (const auto& c : cases) {
    const auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(read_nudge(*value).has_value(), c.readable) << c.text;
  }
  const auto read = read_nudge(
      *json::parse(std::string(R"(["  A ","r-k","","b",)") + kActions + R"(,"sent","never"])"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->id, "  A ");
  EXPECT_EQ(read->rule_key, "r-k");
  EXPECT_EQ(read->actions, (std::vector<NudgeActionDto>{{"yes", "Yes", false}}));
  EXPECT_EQ(read->expires_at, "never");
}

TEST(LiveMessageReader, ReadsTheTypeAndOnlyTheMembersItNeeds) {
  enum Kind { Unreadable, Nudge, Cleared, Other };
  struct Case {
    std::string text;
    Kind kind;
  };
  const Case cases[] = {
      {R"({"type":"nudge","nudge":)" + nudge_object() + "}", Nudge},
      {R"({"type":"nudge","nudge":)" + nudge_object() + R"(,"nudge_id":5})", Nudge},
      {R"({"type":"nudge_cleared","nudge_id":"ABC"})", Cleared},
      {R"({"type":"hello"})", Other},
      {R"({"type":"account_changed","what":"settings","nudge":1})", Other},
      {R"({"type":"nudge"})", Unreadable},
      {R"({"type":"nudge","nudge":null})", Unreadable},
      {R"({"type":"nudge_cleared"})", Unreadable},
      {R"({"type":"nudge_cleared","nudge_id":7})", Unreadable},
      {R"({"type":"nudge_cleared","nudge_id":"a","nudge_id":"b"})", Unreadable},
      {R"({"type":"nudge","type":"hello"})", Unreadable},
      {R"({"type":"nudge","nudge":)" + nudge_object(R"(,"id":"b")") + "}", Unreadable},
      {R"({"type":3})", Unreadable},
      {R"({"kind":"nudge"})", Unreadable},
      {R"(["nudge"])", Unreadable},
      {R"({"type":"hello"} x)", Unreadable},
      {"", Unreadable},
      {"not json", Unreadable},
  };
  for (const auto& c : cases) {
    const auto read = read_live_message(std::string_view(c.text));
    if (c.kind == Unreadable) {
      EXPECT_FALSE(read.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
    EXPECT_EQ(read->index(), static_cast<std::size_t>(c.kind - 1)) << c.text;
  }
  const auto cleared =
      read_live_message(std::string_view(R"({"type":"nudge_cleared","nudge_id":"ABC"})"));
  EXPECT_EQ(std::get<LiveNudgeCleared>(*cleared).nudge_id, "ABC");
}

}  // namespace
}  // namespace uvy::app
