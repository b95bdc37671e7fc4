#include "app/settings/local_settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"

namespace uvy::app {
namespace {

const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kB = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

std::string place_id(int n) { return fmt::format("{:08x}-0000-4000-8000-000000000000", n); }

TEST(PlaceId, CanonicalUuidTextOnly) {
  struct Case {
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases = {
      {kA, true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false},   // the max UUID only as written
      {"0f8fad5b-d9cb-069f-a165-70867728950e", false},   // version 0
      {"0f8fad5b-d9cb-969f-a165-70867728950e", false},   // version 9
      {"0f8fad5b-d9cb-869f-a165-70867728950e", true},    // version 8
      {"0f8fad5b-d9cb-469f-c165-70867728950e", false},   // variant c
      {"0f8fad5b-d9cb-469f-B165-70867728950e", true},    // variant B
      {"0f8fad5b-d9cb-469f-7165-70867728950e", false},   // variant 7
      {"0f8fad5bd9cb-469f-a165-70867728950e0", false},   // dash misplaced
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},    // 35 characters
      {"0f8fad5b-d9cb-469f-a165-70867728950ea", false},  // 37 characters
      {"{f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_place_id(c.id), c.ok) << c.id;
}

TEST(NormalizePlaces, PlaceRules) {
  struct Case {
    std::string what;
    std::vector<WifiPlace> input;
    std::vector<WifiPlace> output;
  };
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("net" + std::to_string(i));
  const std::vector<std::string> first_ten(twelve.begin(), twelve.begin() + 10);
  std::string upper_a = kA;
  for (char& c : upper_a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::vector<Case> cases = {
      {"id in capitals comes back in lower case", {{upper_a, {"home"}}}, {{kA, {"home"}}}},
      {"ids equal but for case: the first stays",
       {{kA, {"first"}}, {upper_a, {"second"}}},
       {{kA, {"first"}}}},
      {"names trimmed of Unicode white space, then deduplicated",
       {{kA, {" home ", "home", "\u00a0home\u2003", "\thome\n"}}},
       {{kA, {"home"}}}},
      {"names differing in case stay two", {{kA, {"Home", "home"}}}, {{kA, {"Home", "home"}}}},
      {"the first ten distinct names remain", {{kA, twelve}}, {{kA, first_ten}}},
      {"repeats do not use up the ten",
       {{kA, {"a", "a", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}}},
       {{kA, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}}}},
      {"a place whose names are blank is dropped and hides no later place",
       {{kA, {" ", ""}}, {kA, {"later"}}},
       {{kA, {"later"}}}},
      {"a place without names is dropped", {{kB, {}}}, {}},
      {"bad ids are dropped, good ones kept in order",
       {{"nope", {"x"}}, {kB, {"b"}}, {kA, {"a"}}},
       {{kB, {"b"}}, {kA, {"a"}}}},
      {"nil and max ids are accepted",
       {{"00000000-0000-0000-0000-000000000000", {"n"}},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", {"m"}}},
       {{"00000000-0000-0000-0000-000000000000", {"n"}},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", {"m"}}}},
  };
  for (const auto& c : cases) {
    const auto list = normalize_places(c.input, true);
    EXPECT_EQ(list.places, c.output) << c.what;
    EXPECT_TRUE(list.on);
  }
  EXPECT_FALSE(normalize_places({{kA, {"a"}}}, false).on);
}

TEST(NormalizePlaces, AtMost200Places) {
  std::vector<WifiPlace> input;
  for (int i = 0; i < 250; ++i) input.push_back({place_id(i), {"n"}});
  const auto list = normalize_places(input, false);
  ASSERT_EQ(list.places.size(), 200u);
  EXPECT_EQ(list.places.back().id, place_id(199));

  // Dropped places do not count towards the 200.
  std::vector<WifiPlace> mixed;
  for (int i = 0; i < 10; ++i) mixed.push_back({"bad", {"n"}});
  for (int i = 0; i < 201; ++i) mixed.push_back({place_id(i), {"n"}});
  EXPECT_EQ(normalize_places(mixed, false).places.back().id, place_id(199));
}

TEST(WifiPlaceReader, ObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::optional<WifiPlace> place;
  };
  const std::vector<Case> cases = {
      {R"({"id":"x","wifi_names":["a"]})", WifiPlace{"x", {"a"}}},
      {R"({"id":"x"})", WifiPlace{"x", {}}},
      {R"({"id":"x","ssid":"ignored"})", WifiPlace{"x", {}}},
      {R"(["x",["a","b"]])", WifiPlace{"x", {"a", "b"}}},
      {R"(["x"])", WifiPlace{"x", {}}},
      {R"(["x",["a"],1])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"wifi_names":["a"]})", std::nullopt},
      {R"({"id":1})", std::nullopt},
      {R"({"id":"x","wifi_names":null})", std::nullopt},
      {R"({"id":"x","wifi_names":["a",null]})", std::nullopt},
      {R"("x")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    auto place = wifi_place_from_json(*value);
    if (c.place) {
      ASSERT_TRUE(place) << c.text;
      EXPECT_EQ(*place, *c.place) << c.text;
    } else {
      EXPECT_FALSE(place) << c.text;
    }
  }
}

TEST(SettingsWriters, ObjectFormsWithNullTimes) {
  EXPECT_EQ(json::to_text(stored_pause_to_json({})),
            R"({"paused":false,"until_ms":null,"changed_at_ms":null,"pending":false})");
  EXPECT_EQ(json::to_text(privacy_lists_to_json({})), R"({"excluded":[],"private":[]})");
  EXPECT_EQ(json::to_text(place_list_to_json({})), R"({"places":[],"on":false})");
  EXPECT_EQ(json::to_text(text_list_to_json({"a", "b"})), R"(["a","b"])");
}

}  // namespace
}  // namespace uvy::app
