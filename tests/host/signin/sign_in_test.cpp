#include "host/signin/sign_in.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace uvy::host::testing {
namespace {

using namespace std::chrono_literals;

const DeviceInfo kDevice{"macos", "Ana's Mac", "1.0.0"};

class SignInFixture : public SessionFixture {
 protected:
  SignInFixture() : client_(std::make_shared<ServiceClient>(http_, kDevice, store_)) {}

  std::vector<dev::RecordedRequest> verifies() const {
    return dev_->requests("POST", "/v1/auth/verify");
  }
  json::Value last_verify_body() const { return json::parse(verifies().back().body).value(); }
  void wait_for_google(std::string verifier, std::int64_t started_at) {
    **client_->pending_google_sign_in().lock() =
        PendingGoogleSignIn{std::move(verifier), started_at};
  }
  std::optional<PendingGoogleSignIn> waiting_google() {
    return **client_->pending_google_sign_in().lock();
  }
  // A 200 answer whose tokens the dev service will know afterwards.
  nlohmann::ordered_json answer_for(std::string_view email) {
    return dev_->auth().tokens_json(dev_->auth().sign_in(email));
  }

  std::shared_ptr<ServiceClient> client_;
};

using SignInExchange = SignInFixture;

TEST_F(SignInExchange, EmailCodeSignsInAndTheFrontEndSeesNoToken) {
  auto receiver = store_->subscribe();
  const auto outcome = run(verify_sign_in(*client_, EmailCodeProof{"ana@example.test", "123456"}));
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->kind, VerifyOutcome::Kind::SignedIn);

  const auto request = verifies().at(0);
  EXPECT_EQ(request.body,
            R"({"email":"ana@example.test","code":"123456","device":{"platform":"macos",)"
            R"("name":"Ana's Mac","app_version":"1.0.0"}})");
  EXPECT_FALSE(request.bearer_token().has_value());
  EXPECT_EQ(request.header("content-type"), "application/json");

  const auto state = store_->state_snapshot();
  ASSERT_TRUE(state.stored.has_value());
  EXPECT_EQ(outcome->status,
            SessionStatus(SignedIn{state.stored->user_id, state.stored->device_id}));
  EXPECT_EQ(receiver.current(), outcome->status);
  EXPECT_EQ(state.epoch, 1u);

  const auto& copy = outcome->front_end_answer;
  EXPECT_EQ(copy["access_token"], "held-by-desktop");
  EXPECT_EQ(copy["refresh_token"], "held-by-desktop");
  EXPECT_EQ(copy["user"]["id"], state.stored->user_id);
  EXPECT_EQ(copy["device_id"], state.stored->device_id);
  EXPECT_EQ(copy["refresh_expires_at"], state.stored->refresh_expires_at);
  const std::string text = json::to_text(copy);
  EXPECT_EQ(text.find(*state.access_token), std::string::npos);
  EXPECT_EQ(text.find(state.stored->refresh_token), std::string::npos);
}

// The answer carries more than the six members: accepted, and the copy holds the six alone.
TEST_F(SignInExchange, FrontEndCopyHoldsExactlyTheSixMembers) {
  auto answer = answer_for("ana@example.test");
  answer["session_secret"] = "s";
  answer["user"]["plan"] = "pro";
  dev_->enqueue("POST", "/v1/auth/verify", dev::Answer::json(200, answer.dump()));
  const auto outcome = run(verify_sign_in(*client_, TokenProof{"link-token", std::nullopt}));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(json::to_text(outcome->front_end_answer),
            R"({"access_token":"held-by-desktop","access_expires_at":")" +
                answer["access_expires_at"].get<std::string>() +
                R"(","refresh_token":"held-by-desktop","refresh_expires_at":")" +
                answer["refresh_expires_at"].get<std::string>() + R"(","user":)" +
                answer["user"].dump() + R"(,"device_id":")" +
                answer["device_id"].get<std::string>() + R"("})");
}

TEST_F(SignInExchange, UnreadableAnswerLeavesTheSessionAsItWas) {
  const auto ana = sign_in(store_, "ana@example.test");
  const auto before = store_->state_snapshot();
  std::vector<std::string> bodies;
  for (const char* user : {R"({"id":42})", R"("usr_1")", R"({})"}) {
    auto answer = answer_for("bob@example.test");
    answer["user"] = nlohmann::ordered_json::parse(user);
    bodies.push_back(answer.dump());
  }
  auto no_device = answer_for("bob@example.test");
  no_device.erase("device_id");
  bodies.push_back(no_device.dump());
  auto null_refresh = answer_for("bob@example.test");
  null_refresh["refresh_token"] = nullptr;
  bodies.push_back(null_refresh.dump());
  bodies.push_back("not json");

  for (const auto& body : bodies) {
    dev_->enqueue("POST", "/v1/auth/verify", dev::Answer::json(200, body));
    const auto outcome = run(exchange_sign_in(*client_, EmailCodeProof{"bob@example.test", "1"}));
    ASSERT_FALSE(outcome.has_value()) << body;
    EXPECT_EQ(outcome.error(),
              (IpcError{IpcErrorKind::Network, "The sign-in answer was unreadable.", {}, {}}))
        << body;
    const auto after = store_->state_snapshot();
    EXPECT_EQ(after.stored, before.stored);
    EXPECT_EQ(after.access_token, ana.access_token);
    EXPECT_EQ(after.generation, before.generation);
    EXPECT_EQ(after.epoch, before.epoch);
  }
}

TEST_F(SignInExchange, RefusalsBecomeHttpErrors) {
  struct Case {
    dev::Answer answer;
    IpcError error;
  };
  const std::vector<Case> cases = {
      {dev::Answer::error(401, "invalid_code", "That code is not right."),
       {IpcErrorKind::Http, "That code is not right.", 401, "invalid_code"}},
      {dev::Answer::error(400, "invalid_request", "Malformed."),
       {IpcErrorKind::Http, "Malformed.", 400, "invalid_request"}},
      {dev::Answer::text(503, "<html>down</html>", "text/html"),
       {IpcErrorKind::Http, "Request failed (503).", 503, std::nullopt}},
  };
  for (const auto& c : cases) {
    dev_->enqueue("POST", "/v1/auth/verify", c.answer);
    const auto verified = run(verify_sign_in(*client_, EmailCodeProof{"ana@example.test", "1"}));
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->kind, VerifyOutcome::Kind::NotAccepted);
    EXPECT_EQ(verified->answer.status, c.answer.status);

    dev_->enqueue("POST", "/v1/auth/verify", c.answer);
    const auto exchanged = run(exchange_sign_in(*client_, EmailCodeProof{"ana@example.test", "1"}));
    ASSERT_FALSE(exchanged.has_value());
    EXPECT_EQ(exchanged.error(), c.error);
  }
  EXPECT_EQ(run(store_->session_status_now()), SessionStatus(SignedOut{}));
  EXPECT_EQ(keychain_->calls(CredentialOp::Write), 0u);
}

TEST_F(SignInExchange, TransportFailureIsReturnedUnchanged) {
  dev_->enqueue("POST", "/v1/auth/verify", dev::Answer::json(200, "{}").cut_after(0));
  const auto outcome = run(exchange_sign_in(*client_, EmailCodeProof{"ana@example.test", "1"}));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, IpcErrorKind::Network);
  EXPECT_EQ(run(store_->session_status_now()), SessionStatus(SignedOut{}));
}

// The token's fifteen minutes run from the clock reading before the request went out.
TEST_F(SignInExchange, SlowAnswerShortensTheTokensLife) {
  const std::int64_t sent_at = now_ms_;
  dev_->route("POST", "/v1/auth/verify", [&](const dev::RecordedRequest&) {
    now_ms_ += 5000;
    return dev::Answer::json(200, answer_for("ana@example.test").dump());
  });
  ASSERT_TRUE(run(exchange_sign_in(*client_, EmailCodeProof{"ana@example.test", "1"})));
  EXPECT_EQ(store_->state_snapshot().access_valid_until_ms, sent_at + kAccessTokenLifetimeMs);
}

// The sign-in waits for the load, then replaces what the load found.
TEST_F(SignInExchange, SignInDuringTheLoadWins) {
  const auto old = dev_->auth().sign_in("old@example.test");
  put_record(stored_session_json_text(
      StoredSession{1, old.refresh_token, "x", old.user_id, old.device_id}));
  keychain_->hold(CredentialOp::Read);
  auto load = runtime_.spawn(store_->session_status_now());
  ASSERT_TRUE(keychain_->wait_until_held(CredentialOp::Read));
  auto exchange =
      runtime_.spawn(exchange_sign_in(*client_, EmailCodeProof{"new@example.test", "1"}));
  ASSERT_TRUE(dev_->wait_for_requests("POST", "/v1/auth/verify", 1, 5s));
  keychain_->release(CredentialOp::Read);

  ASSERT_TRUE(load.join_blocking().has_value());
  const auto status = exchange.join_blocking().value();
  ASSERT_TRUE(status.has_value());
  const auto state = store_->state_snapshot();
  ASSERT_TRUE(state.stored.has_value());
  EXPECT_NE(state.stored->user_id, old.user_id);
  EXPECT_EQ(*status, SessionStatus(SignedIn{state.stored->user_id, state.stored->device_id}));
  EXPECT_EQ(run(store_->session_status_now()), *status);
  EXPECT_EQ(stored_session_from_json(*record())->user_id, state.stored->user_id);
}

using GoogleSignIn = SignInFixture;

TEST_F(GoogleSignIn, VerifierIsSentWhileTenMinutesOld) {
  struct Case {
    std::int64_t age_ms;
    bool sent;
  };
  for (const auto& c : {Case{0, true}, Case{600000, true}, Case{600001, false}}) {
    SCOPED_TRACE(c.age_ms);
    wait_for_google("pkce-verifier", now_ms_ - c.age_ms);
    const auto outcome =
        run(verify_with_pending_google(*client_, TokenProof{"google-token", std::nullopt}));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, VerifyOutcome::Kind::SignedIn);
    const auto body = last_verify_body();
    EXPECT_EQ(body["token"], "google-token");
    EXPECT_EQ(body.contains("code_verifier"), c.sent);
    if (c.sent) {
      EXPECT_EQ(body["code_verifier"], "pkce-verifier");
    }
    EXPECT_EQ(waiting_google(), std::nullopt);
  }
}

// Only the waiting verifier is ever sent, and the slot empties whatever the service answers.
TEST_F(GoogleSignIn, SlotEmptiesOnAnyAnswerAndATokenProofCarriesNoOtherVerifier) {
  dev_->enqueue("POST", "/v1/auth/verify", dev::Answer::error(401, "invalid_token", "No."));
  wait_for_google("pkce-verifier", now_ms_);
  const auto refused =
      run(exchange_sign_in(*client_, TokenProof{"google-token", std::string("forged")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(last_verify_body()["code_verifier"], "pkce-verifier");
  EXPECT_EQ(waiting_google(), std::nullopt);

  ASSERT_TRUE(run(exchange_sign_in(*client_, TokenProof{"link-token", std::string("forged")})));
  EXPECT_FALSE(last_verify_body().contains("code_verifier"));
}

TEST_F(GoogleSignIn, EmailSignInLeavesTheVerifierWaiting) {
  wait_for_google("pkce-verifier", now_ms_);
  ASSERT_TRUE(run(exchange_sign_in(*client_, EmailCodeProof{"ana@example.test", "1"})));
  EXPECT_FALSE(last_verify_body().contains("code_verifier"));
  ASSERT_TRUE(waiting_google().has_value());
  EXPECT_EQ(waiting_google()->code_verifier, "pkce-verifier");
}

}  // namespace
}  // namespace uvy::host::testing
