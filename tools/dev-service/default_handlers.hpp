#pragma once

// The service's default behaviour: sign-in, refresh, logout, the account and the live socket.
// Tests change it per request with DevService::enqueue / enqueue_socket, or for good with
// DevAuth's switches and DevService::route.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"

namespace uvy::dev {

class DevService;

// One signed-in device as the service sees it.
struct DevSession {
  std::string user_id;
  std::string email;  // empty for a sign-in by link token
  std::string device_id;
  std::string access_token;
  std::string refresh_token;
  std::int64_t issued_at_ms = 0;
};

// Accounts and tokens behind the default handlers. Thread-safe.
class DevAuth {
 public:
  static constexpr std::int64_t kAccessLifetimeMs = 15 * 60 * 1000;
  static constexpr std::int64_t kRefreshLifetimeMs = 30LL * 24 * 60 * 60 * 1000;

  // What POST /v1/auth/refresh answers to a known refresh token.
  enum class RefreshMode : std::uint8_t {
    Rotate,    // 200 with new tokens; the old refresh token stops working
    Reject,    // 401
    Conflict,  // 409
  };

  explicit DevAuth(runtime::WallClock clock);

  void set_refresh_mode(RefreshMode mode);
  RefreshMode refresh_mode() const;

  // A new device session for an account, named by its e-mail address or sign-in token; the
  // same name gives the same user id.
  DevSession sign_in(std::string_view email, std::string_view link_token = {});
  // The new session for a known, unexpired refresh token (under Rotate), or none.
  std::optional<DevSession> rotate(std::string_view refresh_token);
  bool knows_refresh_token(std::string_view refresh_token) const;
  // The session of a known, unexpired access token.
  std::optional<DevSession> session_for_access(std::string_view access_token) const;
  // Ends the session of that access token; false when it was unknown.
  bool sign_out(std::string_view access_token);

  // A Google sign-in: GET /v1/auth/google/start keeps its PKCE challenge and hands out the link
  // token that the browser brings back; verify then needs the matching code verifier.
  std::string start_google_sign_in(std::string_view code_challenge);
  enum class GoogleCheck : std::uint8_t { NotGoogle, Verified, Refused };
  // A verified token is used up.
  GoogleCheck check_google_verifier(std::string_view link_token,
                                    const std::optional<std::string>& code_verifier);

  // An e-mail code: POST /v1/auth/magic-link issues a 6-digit code for an address; verify then
  // needs that code for it. Addresses that never asked for one sign in with any code.
  std::string issue_email_code(std::string_view email);
  enum class CodeCheck : std::uint8_t { NoneIssued, Matches, Wrong };
  // A matching code is used up.
  CodeCheck check_email_code(std::string_view email, std::string_view code);
  std::optional<std::string> last_email_code(std::string_view email) const;

  // The AuthTokens answer of verify and refresh.
  nlohmann::ordered_json tokens_json(const DevSession& session) const;

 private:
  std::string user_for(const std::string& identity);
  std::string random_token(std::string_view prefix);

  const runtime::WallClock clock_;
  mutable std::mutex mutex_;
  RefreshMode refresh_mode_ = RefreshMode::Rotate;
  std::map<std::string, std::string> users_;  // identity -> user id
  std::vector<DevSession> sessions_;
  std::map<std::string, std::string> google_challenges_;  // link token -> challenge
  std::map<std::string, std::string> email_codes_;        // lower-case address -> code
  std::uint64_t counter_ = 0;
};

// Live messages as the service sends them (compact JSON texts).
std::string live_message(std::string_view type,
                         nlohmann::ordered_json members = nlohmann::ordered_json::object());
std::string hello_message();
struct NudgeAction {
  std::string id;
  std::string label;
  bool opens_app = false;
};
std::string nudge_message(std::string_view id, std::string_view title, std::string_view body,
                          const std::vector<NudgeAction>& actions);
std::string nudge_cleared_message(std::string_view nudge_id);
std::string account_changed_message(std::string_view what);

// Routes POST /v1/auth/verify, POST /v1/auth/refresh, POST /v1/auth/logout, GET /v1/me, the nudge
// answers (nudges.hpp), meetings (meetings.hpp), quick-log notes (quick_log.hpp) and the socket
// /v1/live onto the service's DevAuth. New endpoints join here.
void install_default_handlers(DevService& service);

}  // namespace uvy::dev
