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

}  // namespace
}  // namespace uvy::app
