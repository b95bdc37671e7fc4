#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/errors/ipc_error.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_records.hpp"
#include "platform/runtime/random.hpp"

// The native side of signing in and out: input checks, the exchanges, and the Google sign-in
// that finishes with a "uvy://auth/verify?token=..." link.
namespace uvy::app {

inline constexpr std::string_view kCommandsUiTarget = "uvy_desktop_lib::commands_ui";
inline constexpr std::int64_t kLogoutTimeoutMs = 5000;
// When no verifier can be made (no entropy) or kept, the sign-in does not start at all.
inline constexpr std::string_view kGoogleSignInCannotStart = "Google sign-in couldn't start.";

// 32 to 128 bytes of A-Z, a-z, 0-9, "-" and "_".
bool is_sign_in_token_shape(std::string_view token);

// RFC 7636 S256: the verifier is base64url of 32 random bytes, the challenge base64url of the
// verifier's SHA-256; both 43 characters.
struct Pkce {
  std::string verifier;
  std::string challenge;
};
// Nothing when the random source fails: a guessable verifier would defeat the point.
std::optional<Pkce> make_pkce(const runtime::RandomSource& random);
std::string base64url_no_padding(std::string_view bytes);

// The base address joined with "/v1/auth/google/start?return=app&code_challenge=...".
std::string google_start_url(const host::ServiceHttp& http, std::string_view challenge);

// The token of a sign-in link, or nothing when the text is not one.
std::optional<std::string> sign_in_link_token(std::string_view link);

// Whether a link's text is a URL: "scheme://" texts as the URL parser reads them, with a port of
// at most 65535; a text without an authority needs only a scheme and something after its colon.
bool parses_as_url(std::string_view text);

boost::asio::awaitable<host::SessionStatus> session_status(const host::ServiceClient& client);

boost::asio::awaitable<std::expected<host::SessionStatus, host::IpcError>> sign_in_code(
    const host::ServiceClient& client, std::string email, std::string code);

boost::asio::awaitable<std::expected<host::SessionStatus, host::IpcError>> sign_in_token(
    const host::ServiceClient& client, std::string token);

// Opens the start address in the user's browser; true when it opened.
using OpenUrl = std::function<bool(const std::string& url)>;

std::expected<void, host::IpcError> sign_in_google(const host::ServiceClient& client,
                                                   const runtime::RandomSource& random,
                                                   const OpenUrl& open_url);

boost::asio::awaitable<host::SessionStatus> sign_out(const host::ServiceClient& client);

// How a link was classified under one hold of the waiting sign-in's lock.
struct NotASignInLink {};
struct NoGoogleSignInWaiting {};
struct SignInLinkReady {
  std::string token;
  std::string code_verifier;
};
using SignInLinkClass = std::variant<NotASignInLink, NoGoogleSignInWaiting, SignInLinkReady>;

SignInLinkClass classify_sign_in_link(const host::ServiceClient& client, std::string_view link);

// What a link's sign-in ended in: the session adopted, nothing to do, or the service's refusal.
struct SignInLinkOutcome {
  enum class Kind : std::uint8_t { Ignored, SignedIn, Refused };
  Kind kind = Kind::Ignored;
  std::optional<host::IpcError> error;  // with Refused
};

// Classifies the link, logs the ignored kinds, and verifies a ready one.
boost::asio::awaitable<SignInLinkOutcome> complete_sign_in_link(const host::ServiceClient& client,
                                                                std::string link);

}  // namespace uvy::app
