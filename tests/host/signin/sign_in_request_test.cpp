#include "host/signin/sign_in_request.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/writer.hpp"

namespace uvy::host {
namespace {

const DeviceInfo kDevice{"macos", "Ana's Mac", "1.2.3"};

TEST(SignInRequest, VerifyBodies) {
  struct Case {
    SignInProof proof;
    std::string body;
  };
  const std::string device =
      R"("device":{"platform":"macos","name":"Ana's Mac","app_version":"1.2.3"})";
  const std::vector<Case> cases = {
      {EmailCodeProof{" a@b.test", "123 456"},
       R"({"email":" a@b.test","code":"123 456",)" + device + "}"},
      {TokenProof{"t-1", std::nullopt}, R"({"token":"t-1",)" + device + "}"},
      {TokenProof{"t-1", "v-1"}, R"({"token":"t-1","code_verifier":"v-1",)" + device + "}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::to_text(verify_request_json(c.proof, kDevice)), c.body);
}

TEST(SignInRequest, FrontEndBody) {
  struct Case {
    std::string text;
    std::optional<SignInProof> proof;
  };
  const std::vector<Case> cases = {
      {R"({"email":"a@b.test","code":"1"})", EmailCodeProof{"a@b.test", "1"}},
      {R"({"email":" a@b.test ","code":"1","token":null,"extra":[1]})",
       EmailCodeProof{" a@b.test ", "1"}},
      {R"({"token":"t"})", TokenProof{"t", std::nullopt}},
      {R"({"token":"t","email":null,"code":null,"code_verifier":"v"})",
       TokenProof{"t", std::nullopt}},
      {R"({"token":"t","email":"a@b.test"})", std::nullopt},
      {R"({"token":"t","code":"1"})", std::nullopt},
      {R"({"email":"a@b.test"})", std::nullopt},
      {R"({"code":"1"})", std::nullopt},
      {R"({"email":null,"code":null,"token":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"token":"t","token":"u"})", std::nullopt},
      {R"({"token":5})", std::nullopt},
      // Other members are ignored whatever they hold: a repeated key inside one, a number
      // beyond double range.
      {R"({"token":"t","extra":{"k":1,"k":2}})", TokenProof{"t", std::nullopt}},
      {R"({"token":"t","extra":[1e400,-1e999]})", TokenProof{"t", std::nullopt}},
      {R"({"token":"t","extra":1,"extra":2})", std::nullopt},
      {R"({"token":1e400})", std::nullopt},
      {R"(["1","a@b.test",null])", std::nullopt},
      {R"("token")", std::nullopt},
      {"token=t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_body_from_json(c.text), c.proof) << c.text;
}

TEST(SignInRequest, FrontEndCopyHoldsNoToken) {
  const auto tokens = auth_tokens_from_json(
      R"({"extra":1,"access_token":"secret-a","access_expires_at":"x","refresh_token":"secret-r",)"
      R"("refresh_expires_at":"y","user":{"id":"u","email":"e"},"device_id":"d"})");
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(json::to_text(front_end_sign_in_answer(*tokens)),
            R"({"access_token":"held-by-desktop","access_expires_at":"x",)"
            R"("refresh_token":"held-by-desktop","refresh_expires_at":"y",)"
            R"("user":{"id":"u","email":"e"},"device_id":"d"})");
}

TEST(SignInRequest, GoogleVerifierLifetime) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t started_at;
    std::int64_t now;
    bool usable;
  };
  const std::vector<Case> cases = {
      {1000, 1000, true}, {1000, 601000, true},      {1000, 601001, false},      {1000, 0, true},
      {min, max, false},  {max - 600000, max, true}, {max - 600001, max, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_google_sign_in_usable({"v", c.started_at}, c.now), c.usable)
        << c.started_at << " " << c.now;
  }
}

}  // namespace
}  // namespace uvy::host
