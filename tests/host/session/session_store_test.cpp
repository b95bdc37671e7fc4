#include "host/session/session_store.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/runtime/log.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace uvy::host::testing {
namespace {

using namespace std::chrono_literals;
using RefreshMode = dev::DevAuth::RefreshMode;

constexpr std::string_view kSavedRecord =
    R"({"v":1,"refresh_token":"rt_kept","refresh_expires_at":"2031-01-01T00:00:00.000Z",)"
    R"("user_id":"usr_kept","device_id":"dev_kept"})";

// --- load ---------------------------------------------------------------------------------

using SessionLoad = SessionFixture;

TEST_F(SessionLoad, ByWhatTheKeychainHolds) {
  struct Case {
    std::string name;
    std::optional<std::string> record;  // none: no item
    bool read_fails;
    SessionStatus status;
    std::optional<std::string> record_after;
  };
  const std::vector<Case> cases = {
      {"no item", std::nullopt, false, SignedOut{}, std::nullopt},
      {"a record", std::string(kSavedRecord), false, SignedIn{"usr_kept", "dev_kept"},
       std::string(kSavedRecord)},
      {"a record without v",
       R"({"refresh_token":"r","refresh_expires_at":"e","user_id":"u","device_id":"d"})", false,
       SignedOut{SignedOutReason::NoSession}, std::nullopt},
      {"not JSON", "garbage", false, SignedOut{SignedOutReason::NoSession}, std::nullopt},
      {"the cleared marker", std::string(kClearedSessionRecord), false, SignedOut{}, std::nullopt},
      {"a failing read", std::string(kSavedRecord), true,
       SignedOut{SignedOutReason::KeychainUnavailable}, std::string(kSavedRecord)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_->set_failing(CredentialOp::Read, c.read_fails);
    if (c.record) put_record(*c.record);
    auto store = make_store();
    EXPECT_EQ(run(store->session_status_now()), c.status);
    EXPECT_EQ(record(), c.record_after);
    const auto state = store->state_snapshot();
    EXPECT_FALSE(state.access_token.has_value());
    EXPECT_EQ(state.generation, 0u);
    EXPECT_EQ(state.epoch, 0u);
    (void)keychain_->remove(kKeychainService, session_keychain_account(kHost));
  }
}

TEST_F(SessionLoad, RunsOnceForConcurrentCallers) {
  put_record(kSavedRecord);
  keychain_->hold(CredentialOp::Read);
  auto first = runtime_.spawn(store_->session_status_now());
  auto second = runtime_.spawn(store_->session_status_now());
  ASSERT_TRUE(keychain_->wait_until_held(CredentialOp::Read));
  keychain_->release(CredentialOp::Read);
  EXPECT_EQ(first.join_blocking().value(), SessionStatus(SignedIn{"usr_kept", "dev_kept"}));
  EXPECT_EQ(second.join_blocking().value(), SessionStatus(SignedIn{"usr_kept", "dev_kept"}));
  run(store_->session_load());
  EXPECT_EQ(keychain_->calls(CredentialOp::Read), 1u);
}

// Nothing changed, so nobody is woken: the watch already said signed out without a reason.
TEST_F(SessionLoad, NoRecordWakesNoReceiver) {
  auto receiver = store_->subscribe();
  run(store_->session_load());
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_EQ(receiver.current(), SessionStatus(SignedOut{}));
}

// The sign-in finished while the keychain was read: the older record must not replace it, and
// the sign-in's record must not be removed as unreadable.
TEST_F(SessionLoad, SignInDuringTheReadWins) {
  for (const std::string& old_record : {std::string(kSavedRecord), std::string("garbage")}) {
    SCOPED_TRACE(old_record);
    put_record(old_record);
    auto store = make_store();
    keychain_->hold(CredentialOp::Read);
    auto load = runtime_.spawn(store->session_load());
    ASSERT_TRUE(keychain_->wait_until_held(CredentialOp::Read));
    const auto session = sign_in(store, "new@example.test");
    keychain_->release(CredentialOp::Read);
    ASSERT_TRUE(load.join_blocking().has_value());

    EXPECT_EQ(run(store->session_status_now()),
              SessionStatus(SignedIn{session.user_id, session.device_id}));
    EXPECT_EQ(store->state_snapshot().access_token, session.access_token);
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(stored_session_from_json(*record())->refresh_token, session.refresh_token);
  }
}

// --- adoption -----------------------------------------------------------------------------

using SessionAdopt = SessionFixture;

TEST_F(SessionAdopt, SignInWritesTheRecordAndStartsAnEpoch) {
  auto receiver = store_->subscribe();
  const auto session = sign_in(store_, "ana@example.test");
  const auto state = store_->state_snapshot();
  EXPECT_EQ(state.epoch, 1u);
  EXPECT_EQ(state.generation, 1u);
  EXPECT_EQ(state.access_token, session.access_token);
  EXPECT_EQ(state.access_valid_until_ms, now_ms_ + kAccessTokenLifetimeMs);
  EXPECT_EQ(record(), stored_session_json_text(StoredSession{1, session.refresh_token,
                                                             state.stored->refresh_expires_at,
                                                             session.user_id, session.device_id}));
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(receiver.current(), SessionStatus(SignedIn{session.user_id, session.device_id}));
}

TEST_F(SessionAdopt, RefusedWithoutATextUserIdOrWithAMovedEpoch) {
  auto tokens = tokens_of(dev_->auth().sign_in("ana@example.test"));
  for (const char* user : {R"({"id":42})", R"("usr")", R"({})", "null"}) {
    auto bad = tokens;
    bad.user = json::parse(user).value();
    EXPECT_FALSE(run(store_->session_adopt_tokens(bad, now_ms_, std::nullopt))) << user;
  }
  EXPECT_FALSE(run(store_->session_adopt_tokens(tokens, now_ms_, 7)));
  EXPECT_EQ(store_->state_snapshot().generation, 0u);
  EXPECT_EQ(keychain_->calls(CredentialOp::Write), 0u);
}

TEST_F(SessionAdopt, ValiditySaturates) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const auto tokens = tokens_of(dev_->auth().sign_in("ana@example.test"));
  EXPECT_TRUE(run(store_->session_adopt_tokens(tokens, max - 10, std::nullopt)));
  EXPECT_EQ(store_->state_snapshot().access_valid_until_ms, max);
}

TEST_F(SessionAdopt, InMemorySlotKeepsTheSessionForTheProcess) {
  auto store = SessionStore::create(
      SessionStoreOptions{KeychainSlot::memory(), http_, clock_, &runtime_, sleeper_});
  const auto session = sign_in(store, "ana@example.test");
  EXPECT_EQ(run(store->session_status_now()),
            SessionStatus(SignedIn{session.user_id, session.device_id}));
  EXPECT_EQ(keychain_->calls(CredentialOp::Write), 0u);
  run(store->clear_session_with_reason(SignedOutReason::SignedOut));
  EXPECT_EQ(run(store->session_status_now()), SessionStatus(SignedOut{SignedOutReason::SignedOut}));
}

// --- access tokens ------------------------------------------------------------------------

using SessionAccessToken = SessionFixture;

TEST_F(SessionAccessToken, ExactlyAMinuteLeftIsServedOneMillisecondLessRefreshes) {
  const auto session = sign_in(store_, "ana@example.test");
  const std::int64_t issued = now_ms_;

  now_ms_ = issued + kAccessTokenLifetimeMs - 60000;
  const auto held = run(store_->fresh_access_token());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->access_token, session.access_token);
  EXPECT_EQ(held->user_id, session.user_id);
  EXPECT_EQ(held->generation, 1u);
  EXPECT_EQ(refresh_requests(), 0u);

  now_ms_ = issued + kAccessTokenLifetimeMs - 59999;
  const auto fresh = run(store_->fresh_access_token());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(refresh_requests(), 1u);
  EXPECT_NE(fresh->access_token, session.access_token);
  EXPECT_EQ(fresh->generation, 2u);
  EXPECT_EQ(store_->state_snapshot().access_valid_until_ms, now_ms_ + kAccessTokenLifetimeMs);
  // The refresh keeps the session's identity: same epoch, new record in the keychain.
  EXPECT_EQ(store_->state_snapshot().epoch, 1u);
  EXPECT_NE(stored_session_from_json(*record())->refresh_token, session.refresh_token);
}

TEST_F(SessionAccessToken, LoadedRecordHasNoTokenUntilTheFirstRefresh) {
  const auto session = dev_->auth().sign_in("ana@example.test");
  put_record(stored_session_json_text(
      StoredSession{1, session.refresh_token, "x", session.user_id, session.device_id}));
  const auto grant = run(store_->session_access_token(0));
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(refresh_requests(), 1u);
  EXPECT_EQ(grant->user_id, session.user_id);
  EXPECT_EQ(grant->generation, 1u);
}

TEST_F(SessionAccessToken, SignedOutGivesNone) {
  EXPECT_EQ(run(store_->fresh_access_token()), std::nullopt);
  EXPECT_EQ(refresh_requests(), 0u);
}

// The service cannot be reached: a token that has not expired still serves.
TEST_F(SessionAccessToken, FailedRefreshServesTheOldTokenWhileItLasts) {
  const auto session = sign_in(store_, "ana@example.test");
  const std::int64_t issued = now_ms_;
  dev_->enqueue("POST", "/v1/auth/refresh", dev::Answer::error(503, "down", "Down."));
  now_ms_ = issued + kAccessTokenLifetimeMs - 30000;
  const auto grant = run(store_->session_access_token(60000));
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->access_token, session.access_token);
  EXPECT_EQ(refresh_requests(), 1u);

  dev_->enqueue("POST", "/v1/auth/refresh", dev::Answer::error(503, "down", "Down."));
  now_ms_ = issued + kAccessTokenLifetimeMs;
  EXPECT_EQ(run(store_->session_access_token(60000)), std::nullopt);
  EXPECT_EQ(run(store_->session_status_now()),
            SessionStatus(SignedIn{session.user_id, session.device_id}));
}

// --- refresh ------------------------------------------------------------------------------

using SessionRefresh = SessionFixture;

TEST_F(SessionRefresh, TwoCallersRefusedWithTheSameTokenCauseOneRequest) {
  const auto session = sign_in(store_, "ana@example.test");
  // The first refresh waits at the service until both callers are in.
  Gate gate;
  dev_->route("POST", "/v1/auth/refresh", [&](const dev::RecordedRequest& request) {
    gate.wait();
    const auto body = nlohmann::json::parse(request.body);
    auto rotated = dev_->auth().rotate(body["refresh_token"].get<std::string>());
    return dev::Answer::json(200, dev_->auth().tokens_json(*rotated).dump());
  });
  auto first = runtime_.spawn(store_->refresh_rejected_token(session.access_token));
  auto second = runtime_.spawn(store_->refresh_rejected_token(session.access_token));
  ASSERT_TRUE(dev_->wait_for_requests("POST", "/v1/auth/refresh", 1, 5s));
  gate.open();
  EXPECT_TRUE(first.join_blocking().value());
  EXPECT_TRUE(second.join_blocking().value());
  EXPECT_EQ(refresh_requests(), 1u);
  EXPECT_EQ(store_->state_snapshot().generation, 2u);
}

TEST_F(SessionRefresh, RejectedTokenThatIsNotTheHeldOne) {
  EXPECT_FALSE(run(store_->refresh_rejected_token("at_any")));
  sign_in(store_, "ana@example.test");
  EXPECT_TRUE(run(store_->refresh_rejected_token("at_older")));
  EXPECT_EQ(refresh_requests(), 0u);
}

TEST_F(SessionRefresh, ConflictThenSuccessAfterTheElevenSecondPause) {
  const auto session = sign_in(store_, "ana@example.test");
  dev_->enqueue("POST", "/v1/auth/refresh",
                dev::Answer::error(409, "refresh_conflict", "Refreshed elsewhere."));
  auto refresh = runtime_.spawn(store_->session_refresh(1));
  ASSERT_TRUE(sleeper_->wait_armed(1));
  EXPECT_EQ(refresh_requests(), 1u);
  sleeper_->advance(kRefreshConflictPause - 1ms);
  EXPECT_EQ(refresh_requests(), 1u);
  sleeper_->advance(1ms);
  EXPECT_EQ(refresh.join_blocking().value(), RefreshOutcome::Ready);
  const auto requests = dev_->requests("POST", "/v1/auth/refresh");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[1].body, R"({"refresh_token":")" + session.refresh_token + R"("})");
  EXPECT_FALSE(requests[1].bearer_token().has_value());
  EXPECT_NE(store_->state_snapshot().access_token, session.access_token);
}

TEST_F(SessionRefresh, ConflictTwiceLosesTheSession) {
  sign_in(store_, "ana@example.test");
  dev_->auth().set_refresh_mode(RefreshMode::Conflict);
  auto receiver = store_->subscribe();
  auto refresh = runtime_.spawn(store_->session_refresh(1));
  ASSERT_TRUE(sleeper_->wait_armed(1));
  sleeper_->advance(kRefreshConflictPause);
  EXPECT_EQ(refresh.join_blocking().value(), RefreshOutcome::SignedOut);
  EXPECT_EQ(refresh_requests(), 2u);
  EXPECT_EQ(record(), std::nullopt);
  EXPECT_EQ(receiver.current(), SessionStatus(SignedOut{SignedOutReason::RefreshLost}));
  EXPECT_EQ(session_status_json_text(receiver.current()),
            R"({"state":"signed_out","reason":"refresh_lost"})");
}

TEST_F(SessionRefresh, RejectedClearsTheSession) {
  sign_in(store_, "ana@example.test");
  dev_->auth().set_refresh_mode(RefreshMode::Reject);
  EXPECT_EQ(run(store_->session_refresh(1)), RefreshOutcome::SignedOut);
  EXPECT_EQ(record(), std::nullopt);
  EXPECT_EQ(run(store_->session_status_now()),
            SessionStatus(SignedOut{SignedOutReason::RefreshRejected}));
  const auto state = store_->state_snapshot();
  EXPECT_EQ(state.epoch, 2u);
  EXPECT_EQ(state.generation, 2u);
  EXPECT_FALSE(state.access_token.has_value());
  // Another caller that saw the old token finds nobody to refresh for.
  EXPECT_EQ(run(store_->session_refresh(1)), RefreshOutcome::SignedOut);
  EXPECT_EQ(refresh_requests(), 1u);
}

// A session loaded at start whose first refresh is refused (a kill between the service's token
// rotation and the keychain write) ends tracking: the log must say why.
TEST_F(SessionRefresh, RefusedRefreshOfTheLoadedSessionIsLoggedWithItsReason) {
  const struct {
    RefreshMode mode;
    const char* reason;
  } cases[] = {{RefreshMode::Reject, "refresh_rejected"}, {RefreshMode::Conflict, "refresh_lost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto store = make_store();
    const auto session = dev_->auth().sign_in("ana@example.test");
    put_record(stored_session_json_text(
        StoredSession{1, session.refresh_token, "x", session.user_id, session.device_id}));
    dev_->auth().set_refresh_mode(c.mode);
    log::ScopedCapture logs;
    auto grant = runtime_.spawn(store->session_access_token(0));
    if (c.mode == RefreshMode::Conflict) {
      ASSERT_TRUE(sleeper_->wait_armed(1));
      sleeper_->advance(kRefreshConflictPause);
    }
    EXPECT_EQ(grant.join_blocking().value(), std::nullopt);
    const auto warnings = logs->messages("uvy_host::session");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
    EXPECT_EQ(logs->records().back().level, log::Level::Warn);
  }
}

TEST_F(SessionRefresh, UnreadableOrUnexpectedAnswersFailAndChangeNothing) {
  const auto session = sign_in(store_, "ana@example.test");
  auto numbered = dev_->auth().tokens_json(dev_->auth().sign_in("bob@example.test"));
  numbered["user"]["id"] = 42;
  const std::vector<dev::Answer> answers = {
      dev::Answer::json(200, numbered.dump()),  dev::Answer::json(200, "{}"),
      dev::Answer::error(500, "oops", "Oops."), dev::Answer::error(403, "forbidden", "No."),
      dev::Answer::json(200, "{").cut_after(0),
  };
  for (const auto& answer : answers) {
    dev_->enqueue("POST", "/v1/auth/refresh", answer);
    EXPECT_EQ(run(store_->session_refresh(1)), RefreshOutcome::Failed) << answer.body;
    const auto state = store_->state_snapshot();
    EXPECT_EQ(state.generation, 1u);
    EXPECT_EQ(state.access_token, session.access_token);
    EXPECT_EQ(state.stored->refresh_token, session.refresh_token);
  }
}

// A sign-in that lands while the refresh request is out wins over the refresh's answer.
TEST_F(SessionRefresh, SignInDuringTheRequestWins) {
  for (const auto mode : {RefreshMode::Reject, RefreshMode::Rotate}) {
    auto store = make_store();
    sign_in(store, "ana@example.test");
    dev_->auth().set_refresh_mode(mode);
    Gate gate;
    dev_->route("POST", "/v1/auth/refresh", [&](const dev::RecordedRequest& request) {
      gate.wait();
      const auto body = nlohmann::json::parse(request.body);
      if (mode == RefreshMode::Reject) return dev::Answer::error(401, "invalid", "No.");
      auto rotated = dev_->auth().rotate(body["refresh_token"].get<std::string>());
      return dev::Answer::json(200, dev_->auth().tokens_json(*rotated).dump());
    });
    dev_->clear_requests();
    auto refresh = runtime_.spawn(store->session_refresh(1));
    ASSERT_TRUE(dev_->wait_for_requests("POST", "/v1/auth/refresh", 1, 5s));
    const auto bob = sign_in(store, "bob@example.test");
    gate.open();
    EXPECT_EQ(refresh.join_blocking().value(), RefreshOutcome::Ready);
    EXPECT_EQ(run(store->session_status_now()),
              SessionStatus(SignedIn{bob.user_id, bob.device_id}));
    EXPECT_EQ(store->state_snapshot().access_token, bob.access_token);
    EXPECT_EQ(stored_session_from_json(*record())->refresh_token, bob.refresh_token);
  }
}

TEST_F(SessionRefresh, SignOutOrSignInDuringThePauseStopsTheRetry) {
  for (const bool sign_out : {true, false}) {
    SCOPED_TRACE(sign_out ? "sign-out" : "sign-in");
    auto store = make_store();
    sign_in(store, "ana@example.test");
    dev_->clear_requests();
    dev_->enqueue("POST", "/v1/auth/refresh",
                  dev::Answer::error(409, "refresh_conflict", "Refreshed elsewhere."));
    auto refresh = runtime_.spawn(store->session_refresh(1));
    ASSERT_TRUE(sleeper_->wait_armed(1));
    if (sign_out) {
      run(store->clear_session_with_reason(SignedOutReason::SignedOut));
    } else {
      sign_in(store, "bob@example.test");
    }
    sleeper_->advance(kRefreshConflictPause);
    EXPECT_EQ(refresh.join_blocking().value(),
              sign_out ? RefreshOutcome::SignedOut : RefreshOutcome::Ready);
    EXPECT_EQ(refresh_requests(), 1u);
  }
}

// --- clears -------------------------------------------------------------------------------

using SessionClear = SessionFixture;

TEST_F(SessionClear, SignOutRemovesTheRecord) {
  sign_in(store_, "ana@example.test");
  auto receiver = store_->subscribe();
  run(store_->clear_session_with_reason(SignedOutReason::SignedOut));
  EXPECT_EQ(record(), std::nullopt);
  EXPECT_EQ(receiver.current(), SessionStatus(SignedOut{SignedOutReason::SignedOut}));
  EXPECT_EQ(run(store_->fresh_access_token()), std::nullopt);
}

TEST_F(SessionClear, WhenAlreadySignedOutTheReasonStaysAndTheKeychainIsUntouched) {
  sign_in(store_, "ana@example.test");
  dev_->auth().set_refresh_mode(RefreshMode::Reject);
  EXPECT_EQ(run(store_->session_refresh(1)), RefreshOutcome::SignedOut);
  const auto before = store_->state_snapshot();
  const auto removes = keychain_->calls(CredentialOp::Remove);
  const auto writes = keychain_->calls(CredentialOp::Write);

  run(store_->clear_session_with_reason(SignedOutReason::SignedOut));
  const auto after = store_->state_snapshot();
  EXPECT_EQ(after.signed_out_reason, SignedOutReason::RefreshRejected);
  EXPECT_EQ(after.epoch, before.epoch + 1);
  EXPECT_EQ(after.generation, before.generation + 1);
  EXPECT_EQ(keychain_->calls(CredentialOp::Remove), removes);
  EXPECT_EQ(keychain_->calls(CredentialOp::Write), writes);
}

TEST_F(SessionClear, OnlyTheCurrentEpochIsCleared) {
  sign_in(store_, "ana@example.test");
  EXPECT_FALSE(run(store_->clear_session_if_current(0, SignedOutReason::Unauthorized)));
  EXPECT_TRUE(std::holds_alternative<SignedIn>(run(store_->session_status_now())));
  EXPECT_TRUE(run(store_->clear_session_if_current(1, SignedOutReason::Unauthorized)));
  EXPECT_EQ(run(store_->session_status_now()),
            SessionStatus(SignedOut{SignedOutReason::Unauthorized}));
}

// --- the watch ----------------------------------------------------------------------------

TEST_F(SessionClear, WatchWakesOnChangesOnly) {
  auto receiver = store_->subscribe();
  const auto session = sign_in(store_, "ana@example.test");
  EXPECT_EQ(run(receiver.changed()).value(),
            SessionStatus(SignedIn{session.user_id, session.device_id}));
  // A refresh keeps the status: no wake-up.
  EXPECT_EQ(run(store_->session_refresh(1)), RefreshOutcome::Ready);
  store_->publish_session_status();
  EXPECT_FALSE(receiver.has_changed());
  run(store_->clear_session_with_reason(SignedOutReason::SignedOut));
  EXPECT_EQ(run(receiver.changed()).value(), SessionStatus(SignedOut{SignedOutReason::SignedOut}));
}

// --- keychain faults ----------------------------------------------------------------------

using SessionKeychainFaults = SessionFixture;

// The removal at sign-out fails: the signed-out session must not come back at the next start.
TEST_F(SessionKeychainFaults, FailedRemovalAtSignOutDoesNotResurrectTheSession) {
  log::ScopedCapture logs;
  const auto session = sign_in(store_, "ana@example.test");
  keychain_->set_failing(CredentialOp::Remove, true);
  run(store_->clear_session_with_reason(SignedOutReason::SignedOut));
  EXPECT_EQ(logs->messages("uvy_host::session"),
            std::vector<std::string>{"the session could not be removed from the keychain"});
  EXPECT_EQ(record(), std::string(kClearedSessionRecord));

  // Next start, the keychain still refusing removals: signed out, marker kept for a later try.
  EXPECT_EQ(run(make_store()->session_status_now()), SessionStatus(SignedOut{}));
  EXPECT_EQ(record(), std::string(kClearedSessionRecord));

  // Next start, the keychain working again: the marker is gone.
  keychain_->set_failing(CredentialOp::Remove, false);
  EXPECT_EQ(run(make_store()->session_status_now()), SessionStatus(SignedOut{}));
  EXPECT_EQ(record(), std::nullopt);

  for (const auto& line : logs->lines()) {
    EXPECT_EQ(line.find(session.refresh_token), std::string::npos) << line;
    EXPECT_EQ(line.find(session.access_token), std::string::npos) << line;
  }
}

// The write of a new sign-in fails: the earlier account's record must not load at the next
// start in place of the new session.
TEST_F(SessionKeychainFaults, FailedWriteAtSignInRemovesTheEarlierRecord) {
  log::ScopedCapture logs;
  sign_in(store_, "ana@example.test");
  keychain_->set_failing(CredentialOp::Write, true);
  const auto bob = sign_in(store_, "bob@example.test");
  EXPECT_EQ(logs->messages("uvy_host::session"),
            std::vector<std::string>{"the session could not be saved to the keychain"});
  // The session lives on in memory.
  EXPECT_EQ(run(store_->session_status_now()), SessionStatus(SignedIn{bob.user_id, bob.device_id}));
  EXPECT_EQ(record(), std::nullopt);
  EXPECT_EQ(run(make_store()->session_status_now()), SessionStatus(SignedOut{}));
}

TEST_F(SessionKeychainFaults, FailedWriteAndRemovalAreBothLogged) {
  log::ScopedCapture logs;
  keychain_->set_failing(CredentialOp::Write, true);
  keychain_->set_failing(CredentialOp::Remove, true);
  sign_in(store_, "ana@example.test");
  EXPECT_EQ(logs->messages("uvy_host::session"),
            (std::vector<std::string>{"the session could not be saved to the keychain",
                                      "the session could not be removed from the keychain"}));
}

// A refresh whose record cannot be saved keeps the record it had: same account, and the next
// start tries it.
TEST_F(SessionKeychainFaults, FailedWriteAtRefreshKeepsTheRecord) {
  const auto session = sign_in(store_, "ana@example.test");
  const auto before = record();
  keychain_->set_failing(CredentialOp::Write, true);
  EXPECT_EQ(run(store_->session_refresh(1)), RefreshOutcome::Ready);
  EXPECT_EQ(record(), before);
  EXPECT_EQ(keychain_->calls(CredentialOp::Remove), 0u);
}

TEST_F(SessionKeychainFaults, UnreadableRecordRemovalFailureIsSilent) {
  log::ScopedCapture logs;
  put_record("garbage");
  keychain_->set_failing(CredentialOp::Remove, true);
  EXPECT_EQ(run(store_->session_status_now()),
            SessionStatus(SignedOut{SignedOutReason::NoSession}));
  EXPECT_TRUE(logs->messages("uvy_host::session").empty());
}

}  // namespace
}  // namespace uvy::host::testing
