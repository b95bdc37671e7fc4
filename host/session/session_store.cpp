#include "host/session/session_store.hpp"

#include <limits>
#include <utility>

#include "host/session/token_refresh.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::host {

namespace {

constexpr std::string_view kLogTarget = "uvy_host::session";

using boost::asio::awaitable;

std::int64_t valid_until(std::int64_t issued_at_ms) {
  std::int64_t until = 0;
  if (__builtin_add_overflow(issued_at_ms, kAccessTokenLifetimeMs, &until)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return until;
}

// until - now >= minimum, without overflowing at the ends of the i64 range.
bool has_validity_left(std::int64_t until, std::int64_t now, std::int64_t minimum) {
  std::int64_t left = 0;
  if (__builtin_sub_overflow(until, now, &left)) return until > now;
  return left >= minimum;
}

}  // namespace

std::shared_ptr<SessionStore> SessionStore::create(SessionStoreOptions options) {
  return std::shared_ptr<SessionStore>(new SessionStore(std::move(options)));
}

SessionStore::SessionStore(SessionStoreOptions options)
    : options_(std::move(options)),
      status_watch_(runtime::watch<SessionStatus>(SignedOut{}).first) {}

// --- status -------------------------------------------------------------------------------

SessionStatus SessionStore::status_from_state() {
  std::lock_guard lock(state_mutex_);
  if (state_.stored) return SignedIn{state_.stored->user_id, state_.stored->device_id};
  return SignedOut{state_.signed_out_reason};
}

void SessionStore::publish_session_status() {
  std::lock_guard publishing(publish_mutex_);
  status_watch_.send(status_from_state());
}

runtime::WatchReceiver<SessionStatus> SessionStore::subscribe() const {
  return status_watch_.subscribe();
}

awaitable<SessionStatus> SessionStore::session_status_now() {
  auto self = shared_from_this();
  co_await session_load();
  co_return status_from_state();
}

RefreshOutcome SessionStore::current_refresh_outcome() {
  std::lock_guard lock(state_mutex_);
  return state_.stored ? RefreshOutcome::Ready : RefreshOutcome::SignedOut;
}

SessionStoreState SessionStore::state_snapshot() {
  std::lock_guard lock(state_mutex_);
  return state_;
}

// --- load ---------------------------------------------------------------------------------

awaitable<void> SessionStore::session_load() {
  auto self = shared_from_this();
  auto load = [this] { return run_load(); };
  co_await load_once_.get_or_init(std::move(load));
}

awaitable<bool> SessionStore::run_load() {
  std::uint64_t noted_epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    noted_epoch = state_.epoch;
  }
  const KeychainRead read = co_await keychain_read();
  bool remove_record = false;
  {
    std::lock_guard lock(state_mutex_);
    // A sign-in or sign-out while the keychain was read wins over what the read found.
    if (state_.epoch == noted_epoch) {
      switch (read.kind) {
        case KeychainRead::Kind::Failure:
          state_.signed_out_reason = SignedOutReason::KeychainUnavailable;
          break;
        case KeychainRead::Kind::NoEntry:
          state_.signed_out_reason.reset();
          break;
        case KeychainRead::Kind::Text:
          if (read.text == kClearedSessionRecord) {
            // An earlier sign-out could not remove the item; nobody is signed in.
            state_.signed_out_reason.reset();
            remove_record = true;
          } else if (auto session = stored_session_from_json(read.text)) {
            state_.stored = std::move(*session);
          } else {
            state_.signed_out_reason = SignedOutReason::NoSession;
            remove_record = true;
          }
          break;
      }
    }
  }
  if (remove_record) {
    auto writer = co_await writer_lock_.lock();
    bool still_current = false;
    {
      std::lock_guard lock(state_mutex_);
      still_current = state_.epoch == noted_epoch;
    }
    // A sign-in that landed meanwhile has written its own record: that one stays.
    if (still_current) {
      const bool removed = co_await keychain_remove();
      (void)removed;
    }
  }
  publish_session_status();
  co_return true;
}

// --- adoption and clears ------------------------------------------------------------------

awaitable<bool> SessionStore::session_adopt_tokens(AuthTokens tokens, std::int64_t issued_at_ms,
                                                   std::optional<std::uint64_t> expected_epoch) {
  auto self = shared_from_this();
  auto user_id = auth_tokens_user_id(tokens);
  if (!user_id) co_return false;
  StoredSession record{1, std::move(tokens.refresh_token), std::move(tokens.refresh_expires_at),
                       std::move(*user_id), std::move(tokens.device_id)};

  auto writer = co_await writer_lock_.lock();
  {
    std::lock_guard lock(state_mutex_);
    if (expected_epoch && state_.epoch != *expected_epoch) co_return false;
    if (!expected_epoch) ++state_.epoch;
  }

  const bool saved = co_await keychain_write(stored_session_json_text(record));
  if (!saved) {
    log::warn(kLogTarget, "the session could not be saved to the keychain");
  }
  if (!saved && !expected_epoch) {
    // Whatever an earlier sign-in left in the keychain must not be loaded at the next start in
    // place of this session.
    const bool removed = co_await keychain_remove();
    if (!removed) log::warn(kLogTarget, "the session could not be removed from the keychain");
  }

  {
    std::lock_guard lock(state_mutex_);
    state_.stored = std::move(record);
    state_.access_token = std::move(tokens.access_token);
    state_.access_valid_until_ms = valid_until(issued_at_ms);
    ++state_.generation;
    state_.signed_out_reason.reset();
  }
  publish_session_status();
  co_return true;
}

awaitable<void> SessionStore::clear_session(SignedOutReason reason) {
  bool had_session = false;
  {
    std::lock_guard lock(state_mutex_);
    ++state_.epoch;
    had_session = state_.stored.has_value();
    state_.stored.reset();
    state_.access_token.reset();
    ++state_.generation;
    if (had_session) state_.signed_out_reason = reason;
  }
  if (had_session) {
    co_await keychain_forget();
  }
  publish_session_status();
}

awaitable<bool> SessionStore::clear_session_if_current(std::uint64_t expected_epoch,
                                                       SignedOutReason reason) {
  auto self = shared_from_this();
  auto writer = co_await writer_lock_.lock();
  {
    std::lock_guard lock(state_mutex_);
    if (state_.epoch != expected_epoch) co_return false;
  }
  co_await clear_session(reason);
  co_return true;
}

awaitable<void> SessionStore::clear_session_with_reason(SignedOutReason reason) {
  auto self = shared_from_this();
  co_await session_load();
  auto writer = co_await writer_lock_.lock();
  co_await clear_session(reason);
}

// --- tokens -------------------------------------------------------------------------------

awaitable<RefreshOutcome> SessionStore::session_refresh(std::uint64_t seen_generation) {
  auto self = shared_from_this();
  co_await session_load();
  auto refreshing = co_await refresh_lock_.lock();

  std::string refresh_token;
  std::uint64_t noted_epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (!state_.stored) co_return RefreshOutcome::SignedOut;
    // Another caller refreshed (or the session changed) since this caller read its token.
    if (state_.generation != seen_generation) co_return RefreshOutcome::Ready;
    refresh_token = state_.stored->refresh_token;
    noted_epoch = state_.epoch;
  }
  const auto epoch_moved = [&] {
    std::lock_guard lock(state_mutex_);
    return state_.epoch != noted_epoch;
  };

  std::int64_t issued_at_ms = options_.clock();
  RefreshReply reply = co_await request_token_refresh(*options_.service, refresh_token);
  if (reply.kind == RefreshReply::Kind::Conflict) {
    co_await options_.sleeper->sleep(kRefreshConflictPause);
    if (epoch_moved()) co_return current_refresh_outcome();
    issued_at_ms = options_.clock();
    reply = co_await request_token_refresh(*options_.service, refresh_token);
  }

  if (reply.kind == RefreshReply::Kind::Tokens) {
    const bool adopted =
        co_await session_adopt_tokens(std::move(*reply.tokens), issued_at_ms, noted_epoch);
    co_return adopted ? RefreshOutcome::Ready : current_refresh_outcome();
  }
  if (reply.kind == RefreshReply::Kind::Failed) {
    co_return epoch_moved() ? current_refresh_outcome() : RefreshOutcome::Failed;
  }
  // Rejected, or a second conflict.
  const SignedOutReason reason = reply.kind == RefreshReply::Kind::Rejected
                                     ? SignedOutReason::RefreshRejected
                                     : SignedOutReason::RefreshLost;
  const bool cleared = co_await clear_session_if_current(noted_epoch, reason);
  // Tracking and uploads stop with the session: say so, with the kind of refusal.
  if (cleared) {
    log::warn(kLogTarget, "the service refused the session's refresh ({}): signed out",
              signed_out_reason_text(reason));
  }
  co_return cleared ? RefreshOutcome::SignedOut : current_refresh_outcome();
}

awaitable<std::optional<AccessGrant>> SessionStore::session_access_token(
    std::int64_t min_validity_ms) {
  auto self = shared_from_this();
  co_await session_load();

  std::optional<std::string> token;
  std::int64_t until = 0;
  std::string user_id;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (!state_.stored) co_return std::nullopt;
    token = state_.access_token;
    until = state_.access_valid_until_ms;
    user_id = state_.stored->user_id;
    generation = state_.generation;
  }
  const std::int64_t now = options_.clock();
  if (token && has_validity_left(until, now, min_validity_ms)) {
    co_return AccessGrant{std::move(*token), std::move(user_id), generation};
  }

  const RefreshOutcome outcome = co_await session_refresh(generation);
  switch (outcome) {
    case RefreshOutcome::SignedOut:
      co_return std::nullopt;
    case RefreshOutcome::Failed:
      // The service could not be reached: the old token serves while it lasts.
      if (token && until > now) {
        co_return AccessGrant{std::move(*token), std::move(user_id), generation};
      }
      co_return std::nullopt;
    case RefreshOutcome::Ready:
      break;
  }
  std::lock_guard lock(state_mutex_);
  if (!state_.stored || !state_.access_token) co_return std::nullopt;
  co_return AccessGrant{*state_.access_token, state_.stored->user_id, state_.generation};
}

awaitable<std::optional<AccessGrant>> SessionStore::fresh_access_token() {
  return session_access_token(kFreshTokenValidityMs);
}

awaitable<bool> SessionStore::refresh_rejected_token(std::string token) {
  auto self = shared_from_this();
  co_await session_load();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (!state_.stored) co_return false;
    // A newer token is already in place, or the next fresh_access_token fetches one.
    if (!state_.access_token || *state_.access_token != token) co_return true;
    generation = state_.generation;
  }
  const RefreshOutcome outcome = co_await session_refresh(generation);
  co_return outcome == RefreshOutcome::Ready;
}

// --- keychain on the blocking pool ---------------------------------------------------------

// Exceptions of a keychain call count as its failure; the task's own abort still unwinds it.
// GCC 12 miscompiles a co_await whose operand holds a lambda, or one inside a condition or a
// return: here every co_await stands alone, with named jobs.
awaitable<KeychainRead> SessionStore::keychain_read() {
  auto job = [slot = options_.keychain]() -> KeychainRead {
    try {
      return slot->read();
    } catch (...) {
      return {KeychainRead::Kind::Failure, {}};
    }
  };
  KeychainRead read = co_await options_.runtime->run_blocking(std::move(job));
  co_return read;
}

awaitable<bool> SessionStore::keychain_write(std::string text) {
  auto job = [slot = options_.keychain, text = std::move(text)]() -> bool {
    try {
      return slot->write(text);
    } catch (...) {
      return false;
    }
  };
  const bool written = co_await options_.runtime->run_blocking(std::move(job));
  co_return written;
}

awaitable<bool> SessionStore::keychain_remove() {
  auto job = [slot = options_.keychain]() -> bool {
    try {
      return slot->remove();
    } catch (...) {
      return false;
    }
  };
  const bool removed = co_await options_.runtime->run_blocking(std::move(job));
  co_return removed;
}

awaitable<void> SessionStore::keychain_forget() {
  const bool removed = co_await keychain_remove();
  if (removed) co_return;
  log::warn(kLogTarget, "the session could not be removed from the keychain");
  const bool marked = co_await keychain_write(std::string(kClearedSessionRecord));
  (void)marked;
}

}  // namespace uvy::host
