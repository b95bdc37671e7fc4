#include "host/live/live_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace uvy::host {
namespace {

TEST(LiveMessageFilter, AcceptsTheSixTypesWithEveryMember) {
  for (const char* type :
       {"hello", "nudge", "voice_parsed", "nudge_cleared", "account_changed", "timeline_changed"}) {
    const std::string text = std::string(R"( {"type":")") + type + R"(","extra":[1,2]} )" + "\n";
    auto object = filter_live_message(text);
    ASSERT_TRUE(object.has_value()) << type;
    EXPECT_EQ(object->dump(), std::string(R"({"type":")") + type + R"(","extra":[1,2]})");
  }
}

TEST(LiveMessageFilter, KeepsMemberOrderAndNestedValues) {
  auto object = filter_live_message(
      R"({"z":1,"type":"nudge","nudge":{"id":"n1","title":"T","body":"B","actions":[{"id":"a","label":"L","opens_app":true}]}})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->begin().key(), "z");
  EXPECT_EQ((*object)["nudge"]["actions"][0]["opens_app"], true);
}

TEST(LiveMessageFilter, AKeyGivenTwiceArrivesOnceWithItsLastValue) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"x","type":"hello"})", R"({"type":"hello"})"},
      {R"({"type":"nudge","nudge":{"id":"a","title":"T","id":"b"},"type":"nudge"})",
       R"({"type":"nudge","nudge":{"id":"b","title":"T"}})"},
      {R"({"type":"hello","a":{"k":{"x":1,"x":2}},"a":[1]})", R"({"type":"hello","a":[1]})"},
  };
  for (const auto& [text, expected] : cases) {
    auto object = filter_live_message(text);
    ASSERT_TRUE(object.has_value()) << text;
    EXPECT_EQ(object->dump(), expected) << text;
  }
}

TEST(LiveMessageFilter, RefusesEverythingElse) {
  const std::string refused[] = {
      R"({"type":"Hello"})",
      R"({"type":"hello "})",
      R"({"type":5})",
      R"({"type":null})",
      R"({"kind":"hello"})",
      R"(["hello"])",
      R"("hello")",
      "",
      "   ",
      R"({"type":"hello"} x)",
      R"({"type":"hello"}{})",
      R"({"type":"hello")",
      R"({"type":"unknown"})",
      R"({"type":["hello"]})",
      "null",
      R"({"type":"hello","type":"x"})",
      R"({"type":"hello","n":1e400})",
      R"({"type":"hello","n":[)" + std::string(200, '[') + std::string(200, ']') + "]}",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(filter_live_message(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace uvy::host
