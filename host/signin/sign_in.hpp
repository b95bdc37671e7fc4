#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>

#include "core/json/reader.hpp"
#include "host/errors/ipc_error.hpp"
#include "host/net/api_types.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_records.hpp"
#include "host/signin/sign_in_request.hpp"

// The sign-in exchanges: POST /v1/auth/verify with a proof, the adoption of its tokens, and the
// Google verifier that waits between the start of a Google sign-in and its link.
namespace uvy::host {

// The answer of a verify exchange that reached the service.
struct VerifyOutcome {
  enum class Kind : std::uint8_t { SignedIn, NotAccepted };
  Kind kind = Kind::NotAccepted;
  // SignedIn: the status after the tokens were adopted, and the answer as the front end may see
  // it (no tokens).
  SessionStatus status = SignedOut{};
  json::Value front_end_answer;
  // NotAccepted: the service's answer, of a status other than 200.
  ApiAnswer answer;
};

inline constexpr std::string_view kUnreadableSignInAnswer = "The sign-in answer was unreadable.";

// Sends the proof; on 200 adopts the tokens as a new session. Any failure leaves the session as
// it was.
boost::asio::awaitable<std::expected<VerifyOutcome, IpcError>> verify_sign_in(
    const ServiceClient& client, SignInProof proof);

// For a token proof, takes the waiting Google verifier out (whatever its age) and sends it along
// while it is at most ten minutes old. An e-mail proof leaves it waiting.
boost::asio::awaitable<std::expected<VerifyOutcome, IpcError>> verify_with_pending_google(
    const ServiceClient& client, SignInProof proof);

// The sign-in commands' exchange: the session status, or the service's refusal as an Http error.
boost::asio::awaitable<std::expected<SessionStatus, IpcError>> exchange_sign_in(
    const ServiceClient& client, SignInProof proof);

}  // namespace uvy::host
