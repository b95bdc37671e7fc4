#include "host/signin/sign_in.hpp"

#include "host/session/session_store.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::host {

using boost::asio::awaitable;

awaitable<std::expected<VerifyOutcome, IpcError>> verify_sign_in(const ServiceClient& client,
                                                                 SignInProof proof) {
  const ServiceHttp& http = *client.http();
  ApiRequest request;
  request.method = HttpMethod::Post;
  request.url = http.join("/v1/auth/verify");
  api_request_json_body(request, verify_request_json(proof, client.device()));
  // Read before the request goes out, so that a slow answer shortens the token's life.
  const std::int64_t issued_at_ms = http.now_ms();

  auto answer = co_await send_api_request(client, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status != 200) {
    VerifyOutcome outcome;
    outcome.kind = VerifyOutcome::Kind::NotAccepted;
    outcome.answer = std::move(*answer);
    co_return outcome;
  }
  auto tokens = auth_tokens_from_json(answer->body);
  if (!tokens || !auth_tokens_user_id(*tokens)) {
    co_return std::unexpected(
        IpcError{IpcErrorKind::Network, std::string(kUnreadableSignInAnswer), {}, {}});
  }

  VerifyOutcome outcome;
  outcome.kind = VerifyOutcome::Kind::SignedIn;
  outcome.front_end_answer = front_end_sign_in_answer(*tokens);
  const std::shared_ptr<SessionStore> session = client.session();
  // A load still running could otherwise replace the new session with the old record.
  co_await session->session_load();
  co_await session->session_adopt_tokens(std::move(*tokens), issued_at_ms, std::nullopt);
  outcome.status = session->status_from_state();
  co_return outcome;
}

awaitable<std::expected<VerifyOutcome, IpcError>> verify_with_pending_google(
    const ServiceClient& client, SignInProof proof) {
  auto* token = std::get_if<TokenProof>(&proof);
  if (token == nullptr) {
    auto outcome = co_await verify_sign_in(client, std::move(proof));
    co_return outcome;
  }

  std::optional<PendingGoogleSignIn> pending;
  if (auto slot = client.pending_google_sign_in().lock()) pending = std::exchange(**slot, {});
  token->code_verifier.reset();
  if (pending && pending_google_sign_in_usable(*pending, client.http()->now_ms())) {
    token->code_verifier = std::move(pending->code_verifier);
  }
  auto outcome = co_await verify_sign_in(client, std::move(proof));
  co_return outcome;
}

awaitable<std::expected<SessionStatus, IpcError>> exchange_sign_in(const ServiceClient& client,
                                                                   SignInProof proof) {
  auto outcome = co_await verify_with_pending_google(client, std::move(proof));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (outcome->kind == VerifyOutcome::Kind::NotAccepted) {
    co_return std::unexpected(http_error_from_answer(outcome->answer));
  }
  co_return std::move(outcome->status);
}

}  // namespace uvy::host
