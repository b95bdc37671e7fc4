#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/reader.hpp"
#include "host/session/token_source.hpp"

// The session's records: what the keychain holds, what the service answers at sign-in and
// refresh, and what the rest of the program sees.
namespace uvy::host {

// Why nobody is signed in. The values are fixed: they are what the front end receives.
enum class SignedOutReason : std::uint8_t {
  SignedOut = 0,
  RefreshRejected = 1,
  RefreshLost = 2,
  Unauthorized = 3,
  NoSession = 4,
  KeychainUnavailable = 5,
};

std::string_view signed_out_reason_text(SignedOutReason reason);

struct SignedIn {
  std::string user_id;
  std::string device_id;
  bool operator==(const SignedIn&) const = default;
};

struct SignedOut {
  std::optional<SignedOutReason> reason;
  bool operator==(const SignedOut&) const = default;
};

using SessionStatus = std::variant<SignedIn, SignedOut>;

// {"state":"signed_in","user_id":..,"device_id":..} or {"state":"signed_out","reason":..|null}.
void write_session_status(std::string& out, const SessionStatus& status);
std::string session_status_json_text(const SessionStatus& status);

// The keychain record of a session. The access token never goes here.
struct StoredSession {
  std::uint32_t v = 1;
  std::string refresh_token;
  std::string refresh_expires_at;  // as the service wrote it; never interpreted
  std::string user_id;
  std::string device_id;
  bool operator==(const StoredSession&) const = default;
};

// Compact object with the keys v, refresh_token, refresh_expires_at, user_id, device_id.
std::string stored_session_json_text(const StoredSession& session);
std::optional<StoredSession> stored_session_from_json(std::string_view text);

// Written over the record when removing it failed, so that a signed-out session is not loaded
// again at the next start; the load reads it as no record and tries the removal again.
inline constexpr std::string_view kClearedSessionRecord = "";

// The service's answer to sign-in and refresh.
struct AuthTokens {
  std::string access_token;
  std::string access_expires_at;
  std::string refresh_token;
  std::string refresh_expires_at;
  json::Value user;  // for a sign-in an object whose "id" is the user id
  std::string device_id;
};

std::optional<AuthTokens> auth_tokens_from_json(std::string_view text);

// The user id of a sign-in: the text "id" of the `user` object; none otherwise.
std::optional<std::string> auth_tokens_user_id(const AuthTokens& tokens);

enum class RefreshOutcome : std::uint8_t {
  SignedOut = 0,  // no session afterwards
  Failed = 1,     // the refresh could not be done; the session and its token stay
  Ready = 2,      // a session is held afterwards, with a token adopted by this call or another
};

// The service's answer to one refresh request.
struct RefreshReply {
  enum class Kind : std::uint8_t { Tokens, Rejected, Conflict, Failed };
  Kind kind = Kind::Failed;
  std::optional<AuthTokens> tokens;  // with Tokens only
};

}  // namespace uvy::host
