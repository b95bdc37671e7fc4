#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/reader.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_records.hpp"

// What a sign-in sends and what of its answer the front end may see.
namespace uvy::host {

struct EmailCodeProof {
  std::string email;
  std::string code;
  bool operator==(const EmailCodeProof&) const = default;
};

// The token of a sign-in link or of a Google sign-in; the latter also carries its PKCE verifier.
struct TokenProof {
  std::string token;
  std::optional<std::string> code_verifier;
  bool operator==(const TokenProof&) const = default;
};

using SignInProof = std::variant<EmailCodeProof, TokenProof>;

// {"platform":..,"name":..,"app_version":..}
json::Value device_info_json(const DeviceInfo& device);

// The body of POST /v1/auth/verify for a proof.
json::Value verify_request_json(const SignInProof& proof, const DeviceInfo& device);

// The front end's sign-in request, read from the API proxy: "email" with "code", or "token"
// alone. Anything else, or text that is not a JSON object, gives none.
std::optional<SignInProof> sign_in_body_from_json(std::string_view text);

// Stands in for both tokens in what the front end sees: they never leave the native side.
inline constexpr std::string_view kHeldByDesktop = "held-by-desktop";

// The sign-in answer as the front end may see it: the six members of the service's answer, both
// tokens replaced.
json::Value front_end_sign_in_answer(const AuthTokens& tokens);

// A Google sign-in in progress: its verifier is good for this long after it started.
inline constexpr std::int64_t kGoogleSignInLifetimeMs = 600000;

// Whether the verifier may still be sent at `now_ms`.
bool pending_google_sign_in_usable(const PendingGoogleSignIn& pending, std::int64_t now_ms);

}  // namespace uvy::host
