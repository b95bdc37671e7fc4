#include "tools/dev-service/events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include "tests/tools/dev-service/clients.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {
namespace {

using testing::CurlClient;
using testing::CurlReply;
using Json = nlohmann::ordered_json;

constexpr std::int64_t kStart = 1709622489999;  // 2024-03-05T07:08:09.999Z

std::string event(const std::string& id) {
  return R"({"id":")" + id +
         R"(","started_at":"2024-03-05T07:00:00.000Z","duration_ms":5000,)"
         R"("source":"desktop_afk","data":{"status":"active"}})";
}

class DevServiceEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = DevService::start({.clock = [this] { return now_.load(); }});
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
    events_ = install_event_handlers(*service_, [this] { return now_.load(); });
    token_ = service_->auth().sign_in("ann@example.test").access_token;
  }

  // On a new connection: curl sends a request again by itself when a reused one was dropped.
  CurlReply send_fresh(const std::string& path, std::string body) {
    CurlClient fresh;
    return fresh.perform({.method = "POST",
                          .url = service_->url(path),
                          .headers = {"authorization: Bearer " + token_},
                          .body = std::move(body)});
  }

  CurlReply send(const std::string& method, const std::string& path, std::string body = {},
                 bool with_token = true) {
    std::vector<std::string> headers = {"content-type: application/json"};
    if (with_token) headers.push_back("authorization: Bearer " + token_);
    testing::CurlRequest request{.method = method, .url = service_->url(path), .headers = headers};
    if (!body.empty()) request.body = std::move(body);
    return client_.perform(request);
  }

  std::atomic<std::int64_t> now_ = kStart;
  std::unique_ptr<DevService> service_;
  std::shared_ptr<DevEvents> events_;
  std::string token_;
  CurlClient client_;
};

TEST_F(DevServiceEvents, StoresEachIdOnceAndAnswersByIt) {
  const std::string batch = R"({"events":[)" + event("a") + "," + event("b") + "," +
                            R"({"id":"c"},{"nope":1},)" + event("a") + "]}";
  const CurlReply reply = send("POST", "/v1/events", batch);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body,
            R"({"server_time":"2024-03-05T07:08:09.999Z","results":[)"
            R"({"status":"created","id":"a","seq":"1"},{"status":"created","id":"b","seq":"2"},)"
            R"({"status":"rejected","id":"c","error":"invalid"},)"
            R"({"status":"rejected","id":null,"error":"invalid"},)"
            R"({"status":"duplicate","id":"a","seq":"1"}]})");
  EXPECT_EQ(send("POST", "/v1/events", R"({"events":[)" + event("b") + "]}").body,
            R"({"server_time":"2024-03-05T07:08:09.999Z","results":[)"
            R"({"status":"duplicate","id":"b","seq":"2"}]})");
  const auto held = events_->stored();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].id, "a");
  EXPECT_EQ(held[0].json, event("a"));
  EXPECT_EQ(events_->batches(), 2u);

  EXPECT_EQ(send("POST", "/v1/events", batch, false).status, 401);
  events_->set_body_limit(10);
  EXPECT_EQ(send("POST", "/v1/events", batch).status, 413);
  EXPECT_EQ(events_->stored_count(), 2u);
}

TEST_F(DevServiceEvents, ScriptedFaults) {
  events_->enqueue_fault(EventsFault::DropBeforeHead);
  EXPECT_NE(send_fresh("/v1/events", R"({"events":[)" + event("w") + "]}").code, CURLE_OK);
  EXPECT_EQ(events_->stored_count(), 0u);
  events_->enqueue_fault(EventsFault::ServerError);
  EXPECT_EQ(send("POST", "/v1/events", R"({"events":[)" + event("x") + "]}").status, 503);
  EXPECT_EQ(events_->stored_count(), 0u);
  events_->enqueue_fault(EventsFault::ApplyThenDrop);
  const CurlReply dropped = send_fresh("/v1/events", R"({"events":[)" + event("y") + "]}");
  EXPECT_NE(dropped.code, CURLE_OK);
  EXPECT_EQ(events_->stored_count(), 1u);
  events_->enqueue_fault(EventsFault::CutAnswer);
  const CurlReply cut = send_fresh("/v1/events", R"({"events":[)" + event("z") + "]}");
  EXPECT_NE(cut.code, CURLE_OK);
  EXPECT_EQ(events_->stored_count(), 2u);
}

TEST_F(DevServiceEvents, SettingsServeAndTakeThePauseWithADate) {
  CurlReply reply = send("GET", "/v1/me/settings");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"settings":{"tracking":{"paused":false,"changed_at":null}}})");
  EXPECT_EQ(reply.header("date"), "Tue, 05 Mar 2024 07:08:09 GMT");
  now_ += 1000;
  reply = send("PATCH", "/v1/me/settings", R"({"tracking":{"paused":true}})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(events_->tracking(), (DevEvents::Tracking{true, kStart + 1000}));
  EXPECT_EQ(send("GET", "/v1/me/settings").body,
            R"({"settings":{"tracking":{"paused":true,"changed_at":"2024-03-05T07:08:10.999Z"}}})");
  EXPECT_EQ(send("PATCH", "/v1/me/settings", R"({"tracking":{}})").status, 400);
  EXPECT_EQ(send("GET", "/v1/me/settings", {}, false).status, 401);
  events_->set_tracking(std::nullopt);
  EXPECT_EQ(send("GET", "/v1/me/settings").body, R"({"settings":{"tracking":null}})");
}

}  // namespace
}  // namespace uvy::dev
