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
constexpr const char* kDevice = R"({"platform":"macos","name":"Mac","app_version":"1.0.0"})";

// A service on a clock the test moves.
class DevServiceDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = DevService::start({.clock = [this] { return now_.load(); }});
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }

  CurlReply post(const std::string& path, const std::string& body,
                 std::optional<std::string> token = std::nullopt) {
    std::vector<std::string> headers = {"content-type: application/json"};
    if (token) headers.push_back("authorization: Bearer " + *token);
    return client_.perform(
        {.method = "POST", .url = service_->url(path), .headers = headers, .body = body});
  }

  CurlReply get(const std::string& path, std::optional<std::string> token = std::nullopt) {
    std::vector<std::string> headers;
    if (token) headers.push_back("authorization: Bearer " + *token);
    return client_.perform({.url = service_->url(path), .headers = headers});
  }

  Json sign_in(const std::string& email) {
    const auto reply =
        post("/v1/auth/verify",
             R"({"email":")" + email + R"(","code":"123456","device":)" + kDevice + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body);
  }

  std::atomic<std::int64_t> now_ = kStart;
  std::unique_ptr<DevService> service_;
  CurlClient client_;
};

TEST_F(DevServiceDefaults, VerifyAnswersTheSixTokenMembers) {
  const Json tokens = sign_in("Ann@Example.com");
  std::vector<std::string> keys;
  for (const auto& [key, value] : tokens.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "access_expires_at", "refresh_token",
                                            "refresh_expires_at", "user", "device_id"}));
  EXPECT_TRUE(tokens["access_token"].is_string());
  EXPECT_TRUE(tokens["refresh_token"].is_string());
  EXPECT_EQ(tokens["access_expires_at"], "2024-03-05T07:23:09.999Z");
  EXPECT_EQ(tokens["refresh_expires_at"], "2024-04-04T07:08:09.999Z");
  EXPECT_TRUE(tokens["user"]["id"].is_string());
  EXPECT_EQ(tokens["user"]["email"], "Ann@Example.com");
  EXPECT_TRUE(tokens["device_id"].is_string());

  // The same account again is the same user on a new device; another account is another user.
  const Json again = sign_in("ann@example.com");
  EXPECT_EQ(again["user"]["id"], tokens["user"]["id"]);
  EXPECT_NE(again["device_id"], tokens["device_id"]);
  EXPECT_NE(again["access_token"], tokens["access_token"]);
  const auto link = post("/v1/auth/verify", R"({"token":"link-1","code_verifier":"v","device":)" +
                                                std::string(kDevice) + "}");
  ASSERT_EQ(link.status, 200);
  EXPECT_NE(Json::parse(link.body)["user"]["id"], tokens["user"]["id"]);
}

TEST_F(DevServiceDefaults, VerifyRefusesMalformedProofs) {
  const std::string device = kDevice;
  const std::vector<std::string> bodies = {
      "not json",
      "[]",
      R"({"email":"a@b.c","device":)" + device + "}",
      R"({"code":"1","device":)" + device + "}",
      R"({"email":"a@b.c","code":"1","token":"t","device":)" + device + "}",
      R"({"token":5,"device":)" + device + "}",
      R"({"token":"","device":)" + device + "}",
      R"({"email":"a@b.c","code":"1"})",
  };
  for (const auto& body : bodies) {
    const auto reply = post("/v1/auth/verify", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(Json::parse(reply.body)["error"], "invalid_request") << body;
  }
  // Null members count as absent.
  EXPECT_EQ(post("/v1/auth/verify",
                 R"({"email":"a@b.c","code":"1","token":null,"device":)" + device + "}")
                .status,
            200);
}

TEST_F(DevServiceDefaults, MagicLinkIssuesTheOneCodeThatSignsThatAddressIn) {
  const auto verify = [&](const std::string& email, const std::string& code) {
    return post("/v1/auth/verify", R"({"email":")" + email + R"(","code":")" + code +
                                       R"(","device":)" + kDevice + "}");
  };
  EXPECT_EQ(post("/v1/auth/magic-link", R"({"email":"Ann@Example.com"})").status, 202);
  const auto sent = get("/dev/auth/email-code?email=ann%40example.com");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string code = Json::parse(sent.body)["code"];
  ASSERT_EQ(code.size(), 6u);

  const std::string wrong = code == "000000" ? "111111" : "000000";
  const auto refused = verify("ann@example.com", wrong);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body)["error"], "invalid_code");
  EXPECT_EQ(verify("ANN@example.com", code).status, 200);
  // Used up: the address is back to signing in without a code of its own.
  EXPECT_EQ(get("/dev/auth/email-code?email=ann%40example.com").status, 404);

  const auto limited = post("/v1/auth/magic-link", R"({"email":"bo@refused.invalid"})");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(Json::parse(limited.body)["error"], "rate_limited");
  for (const char* body : {"{}", R"({"email":"no-at-sign"})", R"({"email":5})", "[]"}) {
    EXPECT_EQ(post("/v1/auth/magic-link", body).status, 400) << body;
  }
}

TEST_F(DevServiceDefaults, AccessTokenServesMeUntilLogoutOrExpiry) {
  const Json tokens = sign_in("a@b.c");
  const std::string access = tokens["access_token"];

  const auto me = get("/v1/me", access);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(Json::parse(me.body)["id"], tokens["user"]["id"]);
  EXPECT_EQ(get("/v1/me").status, 401);
  EXPECT_EQ(get("/v1/me", "wrong").status, 401);
  EXPECT_EQ(Json::parse(get("/v1/me").body)["error"], "unauthorized");

  now_ += DevAuth::kAccessLifetimeMs - 1;
  EXPECT_EQ(get("/v1/me", access).status, 200);
  now_ += 1;
  EXPECT_EQ(get("/v1/me", access).status, 401);

  const std::string second = sign_in("a@b.c")["access_token"];
  EXPECT_EQ(post("/v1/auth/logout", "", second).status, 204);
  EXPECT_EQ(get("/v1/me", second).status, 401);
  EXPECT_EQ(post("/v1/auth/logout", "", second).status, 401);
}

TEST_F(DevServiceDefaults, RefreshRotatesRejectsOrConflictsAsSwitched) {
  const Json tokens = sign_in("a@b.c");
  const std::string old_refresh = tokens["refresh_token"];
  const auto body = [](const std::string& token) {
    return R"({"refresh_token":")" + token + R"("})";
  };

  now_ += 1000;
  const auto rotated = post("/v1/auth/refresh", body(old_refresh));
  ASSERT_EQ(rotated.status, 200);
  const Json fresh = Json::parse(rotated.body);
  EXPECT_EQ(fresh["user"]["id"], tokens["user"]["id"]);
  EXPECT_EQ(fresh["device_id"], tokens["device_id"]);
  EXPECT_EQ(fresh["access_expires_at"], "2024-03-05T07:23:10.999Z");
  EXPECT_EQ(get("/v1/me", fresh["access_token"].get<std::string>()).status, 200);
  EXPECT_EQ(get("/v1/me", tokens["access_token"].get<std::string>()).status, 401);
  EXPECT_EQ(post("/v1/auth/refresh", body(old_refresh)).status, 401);

  const std::string current = fresh["refresh_token"];
  service_->auth().set_refresh_mode(DevAuth::RefreshMode::Conflict);
  EXPECT_EQ(post("/v1/auth/refresh", body(current)).status, 409);
  service_->auth().set_refresh_mode(DevAuth::RefreshMode::Reject);
  EXPECT_EQ(post("/v1/auth/refresh", body(current)).status, 401);
  service_->auth().set_refresh_mode(DevAuth::RefreshMode::Rotate);
  // A queued answer goes first, once.
  service_->enqueue("POST", "/v1/auth/refresh", Answer::error(409, "refresh_conflict", "x"));
  EXPECT_EQ(post("/v1/auth/refresh", body(current)).status, 409);
  EXPECT_EQ(post("/v1/auth/refresh", body(current)).status, 200);

  EXPECT_EQ(post("/v1/auth/refresh", "{}").status, 400);
  EXPECT_EQ(post("/v1/auth/refresh", body("unknown")).status, 401);
}

TEST(LiveMessages, CarryTheTypeFirstAndTheirMembers) {
  EXPECT_EQ(hello_message(), R"({"type":"hello"})");
  EXPECT_EQ(nudge_message("n1", "Title", "Body", {{"yes", "Yes", true}, {"no", "No", false}}),
            R"({"type":"nudge","nudge":{"id":"n1","title":"Title","body":"Body","actions":[)"
            R"({"id":"yes","label":"Yes","opens_app":true},)"
            R"({"id":"no","label":"No","opens_app":false}]}})");
  EXPECT_EQ(nudge_cleared_message("n1"), R"({"type":"nudge_cleared","nudge_id":"n1"})");
  EXPECT_EQ(account_changed_message("settings"), R"({"type":"account_changed","what":"settings"})");
  EXPECT_EQ(live_message("timeline_changed"), R"({"type":"timeline_changed"})");
}

}  // namespace
}  // namespace uvy::dev
