#include "app/settings/meeting_watch.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"

namespace uvy::app {
namespace {

struct WatchCase {
  const char* json;
  MeetingWatch expected;
};

TEST(MeetingWatchRead, ObjectsAndArraysTakeTheDefaultsForWhatIsMissing) {
  const WatchCase cases[] = {
      {"{}", {false, true, true, true, false}},
      {R"({"on":true})", {true, true, true, true, false}},
      {R"({"teams":false,"offered":true,"other":3})", {false, false, true, true, true}},
      {R"({"live_captions":false,"zoom":false})", {false, true, false, false, false}},
      {"[]", {false, true, true, true, false}},
      {"[true]", {true, true, true, true, false}},
      {"[true,false,false]", {true, false, false, true, false}},
      {"[true,false,false,false,true]", {true, false, false, false, true}},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    auto watch = meeting_watch_from_json(*value);
    ASSERT_TRUE(watch.has_value()) << c.json << ": " << watch.error().message;
    EXPECT_EQ(*watch, c.expected) << c.json;
  }
}

TEST(MeetingWatchRead, RefusesValuesThatAreNotBools) {
  for (const char* text :
       {R"({"on":1})", R"({"teams":null})", R"({"zoom":"yes"})", "[true,true,true,true,true,true]",
        "[1]", "[null]", "true", "null", R"("on")"}) {
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_FALSE(meeting_watch_from_json(*value).has_value()) << text;
  }
}

TEST(MeetingWatchWrite, KeysInOrderAndReadBack) {
  const MeetingWatch watch{true, false, true, false, true};
  const std::string text = meeting_watch_json_text(watch);
  EXPECT_EQ(text, R"({"on":true,"teams":false,"zoom":true,"live_captions":false,"offered":true})");
  EXPECT_EQ(json::to_text(meeting_watch_to_json(watch)), text);
  auto back = meeting_watch_from_json(*json::parse(text));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, watch);
}

}  // namespace
}  // namespace uvy::app
