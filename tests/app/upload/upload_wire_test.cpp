#include "app/upload/upload_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvy::app {
namespace {

using Tracking = std::optional<ServerTrackingSettings>;

TEST(ServerSettingsAnswer, ObjectArrayAndNullForms) {
  struct Case {
    std::string body;
    std::optional<Tracking> read;  // none: unreadable
  };
  const ServerTrackingSettings paused{true, std::nullopt};
  const ServerTrackingSettings changed{false, "2026-01-01T00:00:00Z"};
  const Case cases[] = {
      {R"({"settings":{"tracking":{"paused":true}}})", Tracking(paused)},
      {R"({"settings":{"tracking":{"paused":false,"changed_at":"2026-01-01T00:00:00Z"}}})",
       Tracking(changed)},
      {R"({"settings":{"tracking":{"changed_at":null,"paused":true}}})", Tracking(paused)},
      {R"({"settings":{}})", Tracking()},
      {R"({"settings":{"tracking":null}})", Tracking()},
      {R"([[[true,null]]])", Tracking(paused)},
      {R"([[[false,"2026-01-01T00:00:00Z"]]])", Tracking(changed)},
      {R"([[null]])", Tracking()},
      // Unknown keys anywhere are skipped with whatever they hold.
      {R"({"x":{"a":1,"a":2},"settings":{"y":1e400,"tracking":{"paused":true,"z":[]}}})",
       Tracking(paused)},
      {" \n{\"settings\":{}}\t", Tracking()},
      // Unreadable.
      {"{}", std::nullopt},
      {R"({"settings":null})", std::nullopt},
      {R"({"settings":{"tracking":{"changed_at":"2026-01-01T00:00:00Z"}}})", std::nullopt},
      {R"([[[true]]])", std::nullopt},
      {R"([[[true,null,1]]])", std::nullopt},
      {R"([[]])", std::nullopt},
      {R"({"settings":{"tracking":{"paused":"true"}}})", std::nullopt},
      {R"({"settings":{"tracking":{"paused":true,"changed_at":5}}})", std::nullopt},
      {R"({"settings":{},"settings":{}})", std::nullopt},
      {R"({"settings":{"tracking":null,"tracking":null}})", std::nullopt},
      {R"({"settings":{"tracking":{"paused":true,"paused":false}}})", std::nullopt},
      {R"({"settings":{}} x)", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_settings_answer(c.body);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.body;
    if (read) {
      EXPECT_EQ(*read, *c.read) << c.body;
    }
  }
}

TEST(ServerSettingsAnswer, TrackingSeqTakesOnlyTheArrayForm) {
  auto document = json::parse_document(R"([[true,null],{"paused":true}])");
  ASSERT_TRUE(document.has_value());
  EXPECT_TRUE(read_server_tracking_seq(*document, document->root[0]).has_value());
  EXPECT_FALSE(read_server_tracking_seq(*document, document->root[1]).has_value());
}

TEST(UploadBodies, PauseAndBatchBodiesAreExact) {
  EXPECT_EQ(tracking_pause_body(true), R"({"tracking":{"paused":true}})");
  EXPECT_EQ(tracking_pause_body(false), R"({"tracking":{"paused":false}})");
  EXPECT_EQ(event_batch_body({R"({"id":"a"})", R"({"id":"b"})"}),
            R"({"events":[{"id":"a"},{"id":"b"}]})");
  EXPECT_EQ(event_batch_body({R"({"id":"a"})"}), R"({"events":[{"id":"a"}]})");
}

TEST(EventBatchAnswer, ResultsByTheirTag) {
  struct Case {
    std::string body;
    std::optional<std::vector<EventItemResult>> results;  // none: unreadable
  };
  using R = std::vector<EventItemResult>;
  const Case cases[] = {
      {R"({"server_time":"t","results":[]})", R{}},
      {R"({"server_time":"t","results":[{"id":"a","status":"created","seq":"1"}]})",
       R{EventCreated{"a", "1"}}},
      {R"({"results":[{"status":"duplicate","id":"a","seq":"1","extra":{"k":1,"k":2}}],)"
       R"("server_time":"t"})",
       R{EventDuplicate{"a", "1"}}},
      {R"({"server_time":"t","results":[{"status":"rejected","error":"too_old"}]})",
       R{EventRejected{std::nullopt, EventRejectReason::TooOld}}},
      {R"({"server_time":"t","results":[{"status":"rejected","id":null,"error":"nope"}]})",
       R{EventRejected{std::nullopt, EventRejectReason::Unknown}}},
      {R"({"server_time":"t","results":[{"status":"rejected","id":"a","error":1}]})",
       R{EventRejected{"a", EventRejectReason::IdConflict}}},
      {R"({"server_time":"t","results":[{"status":"rejected","id":"a","error":9}]})",
       R{EventRejected{"a", EventRejectReason::Unknown}}},
      {R"(["t",[["created","a","1"],["rejected",null,"invalid"],["duplicate","b","2"]]])",
       R{EventCreated{"a", "1"}, EventRejected{std::nullopt, EventRejectReason::Invalid},
         EventDuplicate{"b", "2"}}},
      // Unreadable.
      {R"({"results":[]})", std::nullopt},
      {R"({"server_time":"t"})", std::nullopt},
      {R"({"server_time":1,"results":[]})", std::nullopt},
      {R"({"server_time":"t","results":[{"status":"created","id":"a","seq":1}]})", std::nullopt},
      {R"({"server_time":"t","results":[{"status":"created","id":"a"}]})", std::nullopt},
      {R"({"server_time":"t","results":[{"status":"gone","id":"a","seq":"1"}]})", std::nullopt},
      {R"({"server_time":"t","results":[{"id":"a","seq":"1"}]})", std::nullopt},
      {R"({"server_time":"t","results":[{"status":"rejected","id":"a"}]})", std::nullopt},
      {R"({"server_time":"t","results":[{"status":"rejected","id":"a","error":-1}]})",
       std::nullopt},
      {R"({"server_time":"t","results":[{"status":"created","id":"a","id":"b","seq":"1"}]})",
       std::nullopt},
      {R"({"server_time":"t","results":[["created","a"]]})", std::nullopt},
      {R"(["t",[],1])", std::nullopt},
      {R"({"server_time":"t","results":{}})", std::nullopt},
      {R"({"server_time":"t","results":[]} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_event_batch_response(c.body);
    ASSERT_EQ(read.has_value(), c.results.has_value()) << c.body;
    if (read) {
      EXPECT_EQ(read->results, *c.results) << c.body;
    }
  }
}

// Bodies in the plain shape are read without a document; whatever road a body takes, the answer
// is the document reader's.
TEST(EventBatchAnswer, PlainShapeReadsAsTheDocumentReaderReadsIt) {
  const std::string id = "0190a4c2-1111-7000-8000-000000000001";
  const std::string created = R"({"status":"created","id":")" + id + R"(","seq":"17"})";
  const std::vector<std::string> bodies = {
      // As the service writes them.
      R"({"server_time":"2026-12-27T06:00:00.000Z","results":[)" + created +
          R"(,{"status":"duplicate","id":"b","seq":"3"},)"
          R"({"status":"rejected","id":null,"error":"invalid"},)"
          R"({"status":"rejected","id":"c","error":"too_old"},)"
          R"({"status":"rejected","error":"whatever"}]})",
      R"({"server_time":"t","results":[]})",
      " \t\r\n{ \"server_time\" : \"t\" , \"results\" : [ " + created + " , " + created + " ] } \n",
      R"({"server_time":"t","results":[{"seq":"1","id":"a","status":"created"}]})",
      R"({"server_time":"\u0074","results":[{"status":"created","id":"\u00e9","seq":"1"}]})",
      "{\"server_time\":\"t\",\"results\":[{\"status\":\"created\",\"id\":\"\xC3\xA9\","
      "\"seq\":\"1\"}]}",
      // Other shapes, and what the document reader refuses.
      R"({"results":[],"server_time":"t"})",
      R"({"server_time":"t","results":[],"more":1})",
      R"(["t",[["created","a","1"]]])",
      R"({"server_time":"t","results":[{"status":"created","id":"a","seq":"1","error":"x"}]})",
      R"({"server_time":"t","results":[{"status":"rejected","id":"a","seq":"1","error":"x"}]})",
      R"({"server_time":"t","results":[{"status":"rejected","id":"a","error":2}]})",
      R"({"server_time":"t","results":[{"status":"rejected","id":"a","error":null}]})",
      R"({"server_time":"t","results":[{"status":"created","id":null,"seq":"1"}]})",
      R"({"server_time":"t","results":[{"status":"created","id":"a","seq":1}]})",
      R"({"server_time":"t","results":[{"status":"created","id":"a"}]})",
      R"({"server_time":"t","results":[{"status":"created","status":"created","id":"a","seq":"1"}]})",
      R"({"server_time":"t","results":[{"status":"gone","id":"a","seq":"1"}]})",
      R"({"server_time":"t","results":[{"status":null,"id":"a","seq":"1"}]})",
      R"({"server_time":"t","results":[)" + created + R"(,]})",
      R"({"server_time":"t","results":[)" + created + R"(]} x)",
      R"({"server_time":"t","results":[)" + created + R"(])",
      "{\"server_time\":\"t\",\"results\":[{\"status\":\"created\",\"id\":\"\xC0\xAF\","
      "\"seq\":\"1\"}]}",
      "{\"server_time\":\"t\x01\",\"results\":[]}",
      R"({"server_time":null,"results":[]})",
      "",
  };
  for (const std::string& body : bodies) {
    const auto read = read_event_batch_response(body);
    const auto document = read_event_batch_response_document(body);
    ASSERT_EQ(read.has_value(), document.has_value()) << body;
    if (read) {
      EXPECT_EQ(read->server_time, document->server_time) << body;
      EXPECT_EQ(read->results, document->results) << body;
    } else {
      EXPECT_EQ(read.error(), document.error()) << body;
    }
  }
  // The service's form, read in full.
  const auto read = read_event_batch_response(bodies[0]);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->server_time, "2026-12-27T06:00:00.000Z");
  EXPECT_EQ(read->results, (std::vector<EventItemResult>{
                               EventCreated{id, "17"}, EventDuplicate{"b", "3"},
                               EventRejected{std::nullopt, EventRejectReason::Invalid},
                               EventRejected{"c", EventRejectReason::TooOld},
                               EventRejected{std::nullopt, EventRejectReason::Unknown}}));
}

}  // namespace
}  // namespace uvy::app
