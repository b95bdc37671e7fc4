#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/session/keychain_slot.hpp"
#include "host/session/session_records.hpp"
#include "host/session/token_source.hpp"
#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/watch.hpp"

namespace uvy::runtime {
class Runtime;
}

namespace uvy::host {

class ServiceHttp;

// An access token counts as valid this long from the clock reading taken just before the
// request that produced it was sent; the service's own expiry text is not used.
inline constexpr std::int64_t kAccessTokenLifetimeMs = 900000;
// The wait before the one retry of a refresh that the service answered with 409.
inline constexpr std::chrono::milliseconds kRefreshConflictPause{11000};
// The validity the API sender and the live channel ask of a token.
inline constexpr std::int64_t kFreshTokenValidityMs = 60000;

struct SessionStoreState {
  std::optional<StoredSession> stored;  // present exactly when somebody is signed in
  std::optional<std::string> access_token;
  std::int64_t access_valid_until_ms = 0;  // meaningful only while a token is held
  // +1 on every adoption and every clear: whether a token a caller saw is still current.
  std::uint64_t generation = 0;
  // +1 on every new sign-in and every clear: whether the session a caller saw is still current.
  std::uint64_t epoch = 0;
  std::optional<SignedOutReason> signed_out_reason;
};

struct SessionStoreOptions {
  std::shared_ptr<KeychainSlot> keychain;
  std::shared_ptr<const ServiceHttp> service;
  runtime::WallClock clock;
  // Runs the keychain calls on its blocking pool; must outlive the store's operations.
  runtime::Runtime* runtime = nullptr;
  // Times the pause after a refresh conflict.
  std::shared_ptr<runtime::Sleeper> sleeper;
};

// The one place where the desktop keeps the signed-in session: the refresh token in the
// keychain, the access token in memory. Hands out access tokens, refreshes them (one refresh at
// a time for the whole process) and publishes the session's status on a watch.
//
// Lock order: refresh_lock_, then writer_lock_, then state_mutex_; state_mutex_ is never held
// across a wait.
class SessionStore final : public SessionTokenSource,
                           public std::enable_shared_from_this<SessionStore> {
 public:
  static std::shared_ptr<SessionStore> create(SessionStoreOptions options);

  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Reads the keychain record once per process; every reader of the session waits for it.
  boost::asio::awaitable<void> session_load();

  // Takes the tokens of a sign-in (no expected epoch: always adopted, starts a new epoch) or of
  // a refresh (adopted only while the epoch is still the one it saw). `issued_at_ms` is the clock
  // reading taken just before the request that produced the tokens was sent.
  boost::asio::awaitable<bool> session_adopt_tokens(AuthTokens tokens, std::int64_t issued_at_ms,
                                                    std::optional<std::uint64_t> expected_epoch);

  boost::asio::awaitable<SessionStatus> session_status_now();
  // The status as the state holds it right now, without waiting for the load.
  SessionStatus status_from_state();
  // Puts the current status on the watch when it differs from the watch's value.
  void publish_session_status();
  // A receiver that has seen the current status and wakes on changes only.
  runtime::WatchReceiver<SessionStatus> subscribe() const;

  // A token with at least `min_validity_ms` left, refreshing first when needed; none when signed
  // out or when no usable token can be had.
  boost::asio::awaitable<std::optional<AccessGrant>> session_access_token(
      std::int64_t min_validity_ms);

  // Refreshes the access token unless the generation moved past `seen_generation` (then another
  // caller already did: Ready at once). One refresh at a time per process.
  boost::asio::awaitable<RefreshOutcome> session_refresh(std::uint64_t seen_generation);
  RefreshOutcome current_refresh_outcome();

  // Clears only while the epoch is still `expected_epoch`; true when it cleared.
  boost::asio::awaitable<bool> clear_session_if_current(std::uint64_t expected_epoch,
                                                        SignedOutReason reason);
  // Clears whatever the epoch: sign-out, and the live channel's refused account check.
  boost::asio::awaitable<void> clear_session_with_reason(SignedOutReason reason);

  // The API sender's side: a token with a minute left, and the hand-back of a token refused
  // with 401 (true when a usable session exists afterwards).
  boost::asio::awaitable<std::optional<AccessGrant>> fresh_access_token() override;
  boost::asio::awaitable<bool> refresh_rejected_token(std::string token) override;

  SessionStoreState state_snapshot();

 private:
  explicit SessionStore(SessionStoreOptions options);

  // The caller holds writer_lock_.
  boost::asio::awaitable<void> clear_session(SignedOutReason reason);
  boost::asio::awaitable<bool> run_load();

  boost::asio::awaitable<KeychainRead> keychain_read();
  boost::asio::awaitable<bool> keychain_write(std::string text);
  boost::asio::awaitable<bool> keychain_remove();
  // Removes the item after a clear; when that fails, overwrites it with the cleared marker so
  // that the next start does not load the signed-out session.
  boost::asio::awaitable<void> keychain_forget();

  SessionStoreOptions options_;
  runtime::WatchSender<SessionStatus> status_watch_;
  std::mutex publish_mutex_;  // keeps two publishers from putting an older status last
  std::mutex state_mutex_;
  SessionStoreState state_;
  runtime::OnceCell<bool> load_once_;
  runtime::AsyncMutex refresh_lock_;
  runtime::AsyncMutex writer_lock_;
};

}  // namespace uvy::host
