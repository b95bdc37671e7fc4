#include "tools/dev-service/nudges.hpp"

#include <gtest/gtest.h>

#include "tests/tools/dev-service/clients.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {
namespace {

using testing::CurlClient;

constexpr const char* kId = "0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b";

TEST(DevServiceNudges, KeepsValidAnswersAndDismissalsOfSignedInUsers) {
  auto started = DevService::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  DevService& service = **started;
  const auto nudges = install_nudge_handlers(service);
  const DevSession session = service.auth().sign_in("ann@example.com");
  CurlClient client;
  auto post = [&](const std::string& path, const std::string& body, bool signed_in = true) {
    std::vector<std::string> headers = {"content-type: application/json"};
    if (signed_in) headers.push_back("authorization: Bearer " + session.access_token);
    return client
        .perform({.method = "POST", .url = service.url(path), .headers = headers, .body = body})
        .status;
  };
  const std::string answer = std::string("/v1/nudges/") + kId + "/answer";
  const std::string dismiss = std::string("/v1/nudges/") + kId + "/dismiss";

  EXPECT_EQ(post(answer, R"({"action":"yes","tapped_at":"2026-01-01T00:00:01.500Z"})"), 204);
  EXPECT_EQ(post(dismiss, R"({"at":"2026-01-01T00:00:02.000Z"})"), 204);
  struct Case {
    std::string path;
    std::string body;
    bool signed_in;
    long status;
  };
  const Case refused[] = {
      {answer, R"({"action":"yes","tapped_at":"2026-01-01T00:00:01.500Z"})", false, 401},
      {answer, R"({"action":"Yes","tapped_at":"2026-01-01T00:00:01.500Z"})", true, 400},
      {answer, R"({"action":"yes"})", true, 400},
      {answer, R"({"action":"yes","tapped_at":"soon"})", true, 400},
      {dismiss, R"({"at":5})", true, 400},
      {dismiss, "not json", true, 400},
      {"/v1/nudges//answer", "{}", true, 404},
      {std::string("/v1/nudges/") + kId + "/snooze", "{}", true, 404},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(post(c.path, c.body, c.signed_in), c.status) << c.path << " " << c.body;
  }
  EXPECT_EQ(nudges->received(),
            (std::vector<NudgeAnswer>{
                {kId, session.user_id, "yes", "2026-01-01T00:00:01.500Z"},
                {kId, session.user_id, std::nullopt, "2026-01-01T00:00:02.000Z"},
            }));
}

TEST(DevServiceNudges, AreRoutedByTheDefaultHandlers) {
  auto started = DevService::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  CurlClient client;
  const auto reply = client.perform({.method = "POST",
                                     .url = (*started)->url("/v1/nudges/x/dismiss"),
                                     .body = R"({"at":"2026-01-01T00:00:02.000Z"})"});
  EXPECT_EQ(reply.status, 401);
}

}  // namespace
}  // namespace uvy::dev
