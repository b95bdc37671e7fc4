#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/live/live_supervisor.hpp"
#include "tests/host/session/session_fixture.hpp"

// The live channel's action tasks against a real session store and the dev service.
namespace uvy::host {
namespace {

using namespace std::chrono_literals;

class LiveActions : public testing::SessionFixture {
 protected:
  LiveActions() { client_ = std::make_shared<ServiceClient>(http_, DeviceInfo{}, store_); }

  // Runs an action task on its own sender and gives the one event it posted.
  template <class Make>
  LiveEvent event_of(Make make) {
    auto [sender, receiver] = runtime::channel<LiveEvent>();
    run(make(std::move(sender)));
    auto event = receiver.try_receive();
    EXPECT_TRUE(event.has_value());
    return event ? std::move(*event) : LiveEvent{};
  }

  std::uint8_t me_check() {
    auto event = event_of([&](LiveEventSender s) { return live_check_me_task(client_, s, 3); });
    return std::get<live_event::MeChecked>(event).outcome;
  }

  std::shared_ptr<ServiceClient> client_;
};

TEST_F(LiveActions, AccountCheckOutcomes) {
  // Nobody signed in: asked without a token, the service's 401 says signed out.
  EXPECT_EQ(me_check(), 1);
  auto me = dev_->requests("GET", "/v1/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_FALSE(me[0].header("authorization").has_value());

  // Signed in; 401, then the refresh fails: no answer either way, and the session stays.
  sign_in(store_, "ada@example.test");
  dev_->enqueue("GET", "/v1/me", dev::Answer::error(401, "unauthorized", "No."));
  dev_->enqueue("POST", "/v1/auth/refresh", dev::Answer::error(503, "down", "Down."));
  EXPECT_EQ(me_check(), 2);
  EXPECT_EQ(dev_->requests("GET", "/v1/me").size(), 2u);
  EXPECT_EQ(refresh_requests(), 1u);

  // The token ran out and the refresh fails: no answer either way, and nothing is asked.
  now_ms_ += kAccessTokenLifetimeMs;
  dev_->enqueue("POST", "/v1/auth/refresh", dev::Answer::error(503, "down", "Down."));
  EXPECT_EQ(me_check(), 2);
  EXPECT_EQ(dev_->requests("GET", "/v1/me").size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SignedIn>(run(store_->session_status_now())));
}

TEST_F(LiveActions, RefreshWithTheServiceDownFailsWithoutSigningOut) {
  sign_in(store_, "ada@example.test");
  const auto grant = run(store_->session_access_token(0));
  ASSERT_TRUE(grant);
  dev_.reset();  // nothing listens any more
  auto event = event_of([&](LiveEventSender s) {
    return live_refresh_task(store_, std::move(s), grant->generation, 5);
  });
  EXPECT_EQ(std::get<live_event::RefreshDone>(event).outcome, 2);
  EXPECT_TRUE(std::holds_alternative<SignedIn>(run(store_->session_status_now())));
}

TEST_F(LiveActions, SignOutWhileARefreshIsAnswered200StaysSignedOut) {
  sign_in(store_, "ada@example.test");
  const auto grant = run(store_->session_access_token(0));
  ASSERT_TRUE(grant);
  const dev::DevSession next = dev_->auth().sign_in("ada@example.test");
  dev_->enqueue("POST", "/v1/auth/refresh",
                dev::Answer::json(200, dev_->auth().tokens_json(next).dump()).delayed(300ms));
  auto [sender, receiver] = runtime::channel<LiveEvent>();
  auto refresh = runtime_.spawn(live_refresh_task(store_, sender, grant->generation, 5));
  ASSERT_TRUE(dev_->wait_for_requests("POST", "/v1/auth/refresh", 1, 2s));
  run(store_->clear_session_with_reason(SignedOutReason::SignedOut));
  ASSERT_TRUE(refresh.join_blocking().has_value());
  auto event = receiver.try_receive();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<live_event::RefreshDone>(*event).outcome, 1);
  EXPECT_EQ(run(store_->session_status_now()),
            SessionStatus(SignedOut{SignedOutReason::SignedOut}));
  EXPECT_FALSE(record().has_value());
}

TEST_F(LiveActions, ConcurrentTokenFetchesShareOneRefresh) {
  sign_in(store_, "ada@example.test");
  now_ms_ += kAccessTokenLifetimeMs;
  auto [sender, receiver] = runtime::channel<LiveEvent>();
  auto a = runtime_.spawn(live_token_task(store_, sender, 1));
  auto b = runtime_.spawn(live_token_task(store_, sender, 2));
  ASSERT_TRUE(a.join_blocking().has_value());
  ASSERT_TRUE(b.join_blocking().has_value());
  std::vector<std::string> tokens;
  while (auto event = receiver.try_receive()) {
    tokens.push_back(std::get<live_event::TokenReady>(*event).grant.access_token);
  }
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], tokens[1]);
  EXPECT_EQ(refresh_requests(), 1u);
}

}  // namespace
}  // namespace uvy::host
