#include "core/events/event_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvy {
namespace {

std::string upload_json(const std::string& id, EventData data, std::int64_t duration_ms = 5000) {
  std::string out;
  write_upload_event_json(UploadEvent{id, "2024-03-05T07:08:09.999Z", duration_ms, std::move(data)},
                          out);
  return out;
}

TEST(EventUploadJson, KeysInDeclarationOrderByteForByte) {
  const std::string id = "01900000-0000-7000-8000-000000000000";
  EXPECT_EQ(
      upload_json(id, DesktopWindowData{"Editor", {"plan", "q3"}, std::nullopt, 2}),
      R"({"id":"01900000-0000-7000-8000-000000000000","started_at":"2024-03-05T07:08:09.999Z",)"
      R"("duration_ms":5000,"source":"desktop_window","data":{"app":"Editor",)"
      R"("title_keywords":["plan","q3"],"domain":null,"monitor":2}})");
  EXPECT_EQ(upload_json("x", DesktopWindowData{"Web", {}, "example.com", 16}),
            R"({"id":"x","started_at":"2024-03-05T07:08:09.999Z","duration_ms":5000,)"
            R"("source":"desktop_window","data":{"app":"Web","title_keywords":[],)"
            R"("domain":"example.com","monitor":16}})");
  EXPECT_EQ(upload_json("x", DesktopAfkData{AfkStatus::Locked}, -1),
            R"({"id":"x","started_at":"2024-03-05T07:08:09.999Z","duration_ms":-1,)"
            R"("source":"desktop_afk","data":{"status":"locked"}})");
  EXPECT_EQ(upload_json("x", DesktopCallData{"Meet", true, false}),
            R"({"id":"x","started_at":"2024-03-05T07:08:09.999Z","duration_ms":5000,)"
            R"("source":"desktop_call","data":{"app":"Meet","mic":true,"camera":false}})");
  EXPECT_EQ(upload_json("x", PlaceEventData{std::nullopt, PlaceVia::Location}),
            R"({"id":"x","started_at":"2024-03-05T07:08:09.999Z","duration_ms":5000,)"
            R"("source":"place","data":{"place_id":null,"via":"location"}})");
}

TEST(EventUploadJson, AppendsToTheBuffer) {
  std::string out = "[";
  write_upload_event_json(UploadEvent{"a", "t", 0, DesktopAfkData{AfkStatus::Afk}}, out);
  EXPECT_EQ(out, R"([{"id":"a","started_at":"t","duration_ms":0,"source":"desktop_afk",)"
                 R"("data":{"status":"afk"}})");
}

// The splice must give exactly what decoding and writing give, and must never take a text the
// reader refuses (the upload drops such rows).
TEST(EventUploadJson, StoredRowsSplicedAsTheirDecodedValueIsWritten) {
  struct Case {
    std::string kind;
    std::string stored;
    bool spliced;
  };
  std::vector<Case> cases;
  for (const EventData& data : std::vector<EventData>{
           DesktopWindowData{"Editor", {"plan", "q3"}, "example.com", 1},
           DesktopWindowData{"", {}, std::nullopt, 0},
           DesktopWindowData{"\xE4\xB8\xAD\xF0\x9F\x98\x80 /\x7f", {"k\xC3\xA9"}, "", 255},
           DesktopAfkData{AfkStatus::Asleep},
           DesktopCallData{"Meet", true, false},
           DesktopCallData{"Zoom", false, true},
           PlaceEventData{"0f8fad5b-d9cb-469f-a165-70867728950e", PlaceVia::Wifi},
           PlaceEventData{std::nullopt, PlaceVia::Location},
       }) {
    cases.push_back(
        {std::string(event_kind_name(event_kind(data))), encode_event_data(data), true});
  }
  const std::vector<Case> others = {
      // Readable, but not in the written form: decoded instead.
      {"desktop_window", encode_event_data(DesktopWindowData{"a\"b", {}, std::nullopt, 1}), false},
      {"desktop_window", encode_event_data(DesktopWindowData{"A", {"tab\there"}, "d", 1}), false},
      {"desktop_call", R"({"app":"\u0041","camera":false,"mic":true})", false},
      {"desktop_window", R"({"app":"A","domain":null,"monitor":1,"title_keywords":[] })", false},
      {"desktop_window", R"({"app":"A","monitor":1,"title_keywords":[]})", false},
      {"desktop_window", R"({"monitor":3,"title_keywords":[],"app":"A","domain":null})", false},
      {"desktop_window", R"(["A",["k"],"d.com",3])", false},
      {"desktop_afk", R"({"status":{"asleep":null}})", false},
      {"place", R"({"via":"wifi"})", false},
      // Refused by the reader.
      {"desktop_window", R"({"app":"A","domain":null,"monitor":256,"title_keywords":[]})", false},
      {"desktop_window", R"({"app":"A","domain":null,"monitor":01,"title_keywords":[]})", false},
      {"desktop_window", R"({"app":"A","domain":null,"monitor":1,"title_keywords":[1]})", false},
      {"desktop_window", R"({"app":"A","domain":null,"monitor":1,"title_keywords":["k",]})", false},
      {"desktop_window", R"({"app":"A","domain":null,"monitor":1,"title_keywords":[]}x)", false},
      {"desktop_window",
       "{\"app\":\"\xC0\xAF\",\"domain\":null,\"monitor\":1,\"title_keywords\":[]}", false},
      {"desktop_window",
       "{\"app\":\"\xED\xA0\x80\",\"domain\":null,\"monitor\":1,\"title_keywords\":[]}", false},
      {"desktop_call", "{\"app\":\"\x80\",\"camera\":false,\"mic\":true}", false},
      {"desktop_call", "{\"app\":\"a\tb\",\"camera\":false,\"mic\":true}", false},
      {"desktop_call", R"({"app":"A","camera":0,"mic":true})", false},
      {"desktop_afk", R"({"status":"Asleep"})", false},
      {"desktop_afk", R"({"status":"asleep","status":"afk"})", false},
      {"place", R"({"place_id":null,"via":"gps"})", false},
      {"Desktop_afk", R"({"status":"afk"})", false},
      {"desktop_afk", R"({"app":"A","camera":false,"mic":true})", false},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  const std::string id = "0190a4c2-1111-7000-8000-000000000001";
  const std::string started_at = "2024-03-05T07:08:09.999Z";
  for (const Case& c : cases) {
    std::string out = "[";
    const bool spliced =
        write_upload_event_json_stored(id, started_at, 5000, c.kind, c.stored, out);
    EXPECT_EQ(spliced, c.spliced) << c.stored;
    auto decoded = read_event_data(c.kind, c.stored);
    if (!spliced) {
      EXPECT_EQ(out, "[") << c.stored;
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << c.stored;
    std::string written = "[";
    write_upload_event_json(UploadEvent{id, started_at, 5000, std::move(*decoded)}, written);
    EXPECT_EQ(out, written) << c.stored;
  }
}

TEST(EventStoredJson, KeysInByteOrderByteForByte) {
  struct Case {
    EventData data;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {DesktopWindowData{"Editor", {"plan"}, std::nullopt, 2},
       R"({"app":"Editor","domain":null,"monitor":2,"title_keywords":["plan"]})"},
      {DesktopWindowData{"Web", {}, "example.com", 1},
       R"({"app":"Web","domain":"example.com","monitor":1,"title_keywords":[]})"},
      {DesktopAfkData{AfkStatus::Asleep}, R"({"status":"asleep"})"},
      {DesktopCallData{"Meet", true, false}, R"({"app":"Meet","camera":false,"mic":true})"},
      {PlaceEventData{"0f8fad5b-d9cb-469f-a165-70867728950e", PlaceVia::Wifi},
       R"({"place_id":"0f8fad5b-d9cb-469f-a165-70867728950e","via":"wifi"})"},
      {PlaceEventData{std::nullopt, PlaceVia::Location}, R"({"place_id":null,"via":"location"})"},
      // Quotation mark, reverse solidus and control characters escaped; '/' and non-ASCII as
      // they are.
      {DesktopCallData{"a\"b\\c/\b\t\n\f\r\x01\x1f\xC3\xA9\xF0\x9F\x98\x80", false, true},
       R"({"app":"a\"b\\c/\b\t\n\f\r\u0001\u001f)"
       "\xC3\xA9\xF0\x9F\x98\x80"
       R"(","camera":true,"mic":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_event_data(c.data), c.stored);
    auto back = read_event_data(event_kind_name(event_kind(c.data)), c.stored);
    ASSERT_TRUE(back.has_value()) << c.stored << ": " << back.error().message;
    EXPECT_EQ(*back, c.data) << c.stored;
  }
}

TEST(EventStoredJson, EncodeThenReadGivesAnEqualValue) {
  std::vector<std::string> many(70, "kw");  // the read does not re-apply the limits
  const std::vector<EventData> values = {
      DesktopWindowData{"", many, "", 0},
      DesktopWindowData{"\xE4\xB8\xAD\xE6\x96\x87", {"\"quoted\"", "tab\there"}, "x.y", 255},
      DesktopAfkData{AfkStatus::Afk},
      DesktopAfkData{AfkStatus::Active},
      DesktopCallData{"Zoom", false, false},
      PlaceEventData{"FFFFFFFF-0000-4000-8000-000000000000", PlaceVia::Wifi},
  };
  for (const EventData& data : values) {
    const std::string stored = encode_event_data(data);
    auto back = read_event_data(event_kind_name(event_kind(data)), stored);
    ASSERT_TRUE(back.has_value()) << stored << ": " << back.error().message;
    EXPECT_EQ(*back, data) << stored;
  }
}

TEST(EventStoredJson, OtherAcceptedShapes) {
  struct Case {
    const char* kind;
    const char* text;
    EventData expected;
  };
  const std::vector<Case> cases = {
      {"desktop_window", R"({"monitor":3,"title_keywords":[],"app":"A"})",
       DesktopWindowData{"A", {}, std::nullopt, 3}},
      {"desktop_window", R"( {"app":"A","domain":null,"monitor":3,"title_keywords":["k"]} )",
       DesktopWindowData{"A", {"k"}, std::nullopt, 3}},
      {"desktop_window", R"(["A",["k"],"d.com",3])", DesktopWindowData{"A", {"k"}, "d.com", 3}},
      {"desktop_window", R"(["A",[],null,3])", DesktopWindowData{"A", {}, std::nullopt, 3}},
      {"desktop_afk", R"({"status":{"asleep":null}})", DesktopAfkData{AfkStatus::Asleep}},
      {"desktop_afk", R"({"status":{"locked":{}}})", DesktopAfkData{AfkStatus::Locked}},
      {"desktop_afk", R"(["active"])", DesktopAfkData{AfkStatus::Active}},
      {"desktop_call", R"(["Zoom",true,false])", DesktopCallData{"Zoom", true, false}},
      {"place", R"({"via":"wifi"})", PlaceEventData{std::nullopt, PlaceVia::Wifi}},
      {"place", R"({"via":{"location":null},"place_id":"p"})",
       PlaceEventData{"p", PlaceVia::Location}},
      {"place", R"([null,"wifi"])", PlaceEventData{std::nullopt, PlaceVia::Wifi}},
  };
  for (const Case& c : cases) {
    auto read = read_event_data(c.kind, c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(EventStoredJson, ReaderRefusals) {
  using K = json::JsonErrorKind;
  struct Case {
    const char* kind;
    const char* text;
    K error;
  };
  const std::vector<Case> cases = {
      {"desktop_window", "not json", K::Syntax},
      {"desktop_window", R"({"app":"A","monitor":1,"title_keywords":[]} x)", K::TrailingCharacters},
      {"Desktop_window", R"({"status":"afk"})", K::UnknownVariant},
      {"desktop_window", R"({"app":"A","domain":null,"monitor":1,"title_keywords":[],"x":1})",
       K::UnknownField},
      {"desktop_afk", R"({"status":"afk","status":"active"})", K::DuplicateKey},
      {"desktop_window", R"({"app":"A","app":"B","monitor":1,"title_keywords":[]})",
       K::DuplicateKey},
      {"desktop_window", R"({"app":"A","domain":null,"title_keywords":[]})", K::MissingField},
      {"desktop_window", R"({"app":"A","monitor":1})", K::MissingField},
      {"desktop_call", R"({"app":"A","mic":true})", K::MissingField},
      {"place", R"({"place_id":null})", K::MissingField},
      {"desktop_window", R"(["A",["k"],3])", K::InvalidLength},
      {"desktop_window", R"(["A",["k"],null,3,4])", K::InvalidLength},
      {"desktop_window", R"({"app":"A","monitor":256,"title_keywords":[]})", K::InvalidValue},
      {"desktop_window", R"({"app":"A","monitor":-1,"title_keywords":[]})", K::InvalidValue},
      {"desktop_window", R"({"app":"A","monitor":1.0,"title_keywords":[]})", K::InvalidType},
      {"desktop_window", R"({"app":1,"monitor":1,"title_keywords":[]})", K::InvalidType},
      {"desktop_window", R"({"app":"A","monitor":1,"title_keywords":"k"})", K::InvalidType},
      {"desktop_window", R"({"app":"A","monitor":1,"title_keywords":[1]})", K::InvalidType},
      {"desktop_window", R"({"app":"A","domain":5,"monitor":1,"title_keywords":[]})",
       K::InvalidType},
      {"desktop_call", R"({"app":"A","mic":"true","camera":false})", K::InvalidType},
      {"desktop_call", R"({"app":"A","mic":1,"camera":false})", K::InvalidType},
      {"desktop_window", R"("A")", K::InvalidType},
      {"desktop_afk", R"({"status":"Asleep"})", K::UnknownVariant},
      {"desktop_afk", R"({"status":{"Asleep":null}})", K::UnknownVariant},
      {"desktop_afk", R"({"status":{"asleep":1}})", K::InvalidType},
      {"desktop_afk", R"({"status":{"asleep":{"x":1}}})", K::InvalidType},
      {"desktop_afk", R"({"status":{"asleep":null,"afk":null}})", K::InvalidType},
      {"desktop_afk", R"({"status":1})", K::InvalidType},
      {"place", R"({"place_id":null,"via":"gps"})", K::UnknownVariant},
      {"place", R"({"place_id":7,"via":"wifi"})", K::InvalidType},
  };
  for (const Case& c : cases) {
    auto read = read_event_data(c.kind, c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind, c.error) << c.text << ": " << read.error().message;
  }
}

TEST(EventStoredJson, ErrorTextsNameTheFault) {
  EXPECT_EQ(read_event_data("desktop_afk", R"({"status":"Asleep"})").error().message,
            "unknown variant `Asleep`, expected one of `afk`, `active`, `locked`, `asleep`");
  EXPECT_EQ(read_event_data("desktop_window", R"({"app":"A","title_keywords":[]})").error().message,
            "missing field `monitor`");
  EXPECT_EQ(read_event_data("meeting", "{}").error().message,
            "unknown variant `meeting`, expected one of `desktop_window`, `desktop_afk`, "
            "`desktop_call`, `place`");
}

}  // namespace
}  // namespace uvy
