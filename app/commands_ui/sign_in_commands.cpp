#include "app/commands_ui/sign_in_commands.hpp"

#include <openssl/sha.h>

#include <boost/url/parse.hpp>

#include <array>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "host/session/session_store.hpp"
#include "host/signin/sign_in.hpp"
#include "host/signin/sign_in_request.hpp"
#include "platform/runtime/log.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

using boost::asio::awaitable;
using host::IpcError;

constexpr std::size_t kMaxEmailBytes = 254;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

IpcError verify_failure(const std::expected<host::VerifyOutcome, IpcError>& result) {
  if (!result) return result.error();
  return host::http_error_from_answer(result->answer);
}

}  // namespace

bool is_sign_in_token_shape(std::string_view token) {
  if (token.size() < 32 || token.size() > 128) return false;
  for (const char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string base64url_no_padding(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<Pkce> make_pkce(const runtime::RandomSource& random) {
  std::array<std::uint8_t, 32> bytes{};
  if (!random || !random(bytes)) return std::nullopt;
  Pkce pkce;
  pkce.verifier = base64url_no_padding(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(pkce.verifier.data()), pkce.verifier.size(),
         digest.data());
  pkce.challenge = base64url_no_padding(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return pkce;
}

std::string google_start_url(const host::ServiceHttp& http, std::string_view challenge) {
  return http.join("/v1/auth/google/start?return=app&code_challenge=" + form_encode(challenge));
}

bool parses_as_url(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size()) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (const char c : text.substr(0, colon)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  // Only texts with an authority reach the parser: its debug build asserts on some without one.
  if (!text.substr(colon + 1).starts_with("//")) return true;
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return false;
  // After an authority the path is empty or starts with "/"; this parser lets "auth:x/verify"
  // through as an empty port before the path "x/verify".
  const std::string_view path = parsed->encoded_path();
  if (!path.empty() && path.front() != '/') return false;
  // A port is digits up to 65535, as a browser reads it; the parser alone takes more.
  if (parsed->has_port()) {
    const std::string_view port = parsed->port();
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (!port.empty() && std::stoul(std::string(port)) > 65535)) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> sign_in_link_token(std::string_view link) {
  if (!parses_as_url(link)) return std::nullopt;
  const std::size_t separator = link.find("://");
  if (separator == std::string_view::npos ||
      !text::equals_ascii_ci(link.substr(0, separator), "uvy")) {
    return std::nullopt;
  }
  std::string_view rest = link.substr(separator + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  if (authority != "auth" || authority_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(authority_end);
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos || rest.substr(0, question) != "/verify") {
    return std::nullopt;
  }
  std::string_view query = rest.substr(question + 1);
  std::optional<std::string> token;
  std::size_t pairs = 0;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    ++pairs;
    const std::size_t eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (name == "token") token = value;
  }
  if (pairs != 1 || !token || !is_sign_in_token_shape(*token)) return std::nullopt;
  return token;
}

awaitable<host::SessionStatus> session_status(const host::ServiceClient& client) {
  auto status = co_await client.session()->session_status_now();
  co_return status;
}

awaitable<std::expected<host::SessionStatus, IpcError>> sign_in_code(
    const host::ServiceClient& client, std::string email, std::string code) {
  const std::string_view trimmed = text::trim_white_space(email);
  if (email.size() > kMaxEmailBytes || trimmed.empty() ||
      trimmed.find('@') == std::string_view::npos) {
    co_return std::unexpected(host::bad_request_error("Enter your email address."));
  }
  const bool six_digits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          });
  if (!six_digits) co_return std::unexpected(host::bad_request_error("The code is 6 digits."));
  // Named first: g++ 12 can destroy a temporary of a co_await expression twice.
  host::SignInProof proof = host::EmailCodeProof{std::string(trimmed), std::move(code)};
  auto status = co_await host::exchange_sign_in(client, std::move(proof));
  co_return status;
}

awaitable<std::expected<host::SessionStatus, IpcError>> sign_in_token(
    const host::ServiceClient& client, std::string token) {
  if (!is_sign_in_token_shape(token)) {
    co_return std::unexpected(host::bad_request_error("That sign-in link isn't valid."));
  }
  host::SignInProof proof = host::TokenProof{std::move(token), std::nullopt};
  auto status = co_await host::exchange_sign_in(client, std::move(proof));
  co_return status;
}

std::expected<void, IpcError> sign_in_google(const host::ServiceClient& client,
                                             const runtime::RandomSource& random,
                                             const OpenUrl& open_url) {
  const auto cannot_start = [] {
    return std::unexpected(IpcError{host::IpcErrorKind::Unavailable,
                                    std::string(kGoogleSignInCannotStart), std::nullopt,
                                    std::nullopt});
  };
  auto pkce = make_pkce(random);
  if (!pkce) return cannot_start();
  {
    auto slot = client.pending_google_sign_in().lock();
    if (!slot) return cannot_start();
    **slot = host::PendingGoogleSignIn{pkce->verifier, client.http()->now_ms()};
  }
  if (!open_url || !open_url(google_start_url(*client.http(), pkce->challenge))) {
    return std::unexpected(IpcError{host::IpcErrorKind::Unavailable,
                                    "The browser couldn't be opened.", std::nullopt, std::nullopt});
  }
  return {};
}

awaitable<host::SessionStatus> sign_out(const host::ServiceClient& client) {
  auto& session = *client.session();
  co_await session.session_load();
  std::optional<std::string> token;
  {
    const auto state = session.state_snapshot();
    if (state.stored && state.access_token &&
        state.access_valid_until_ms > client.http()->now_ms()) {
      token = state.access_token;
    }
  }
  if (token) {
    host::ApiRequest request;
    request.method = host::HttpMethod::Post;
    request.url = client.http()->join("/v1/auth/logout");
    request.bearer_token = std::move(token);
    request.timeout_ms = kLogoutTimeoutMs;
    auto ignored = co_await host::send_api_request(client, std::move(request));
    (void)ignored;
  }
  co_await session.clear_session_with_reason(host::SignedOutReason::SignedOut);
  auto status = co_await session.session_status_now();
  co_return status;
}

SignInLinkClass classify_sign_in_link(const host::ServiceClient& client, std::string_view link) {
  auto token = sign_in_link_token(link);
  if (!token) return NotASignInLink{};
  auto slot = client.pending_google_sign_in().lock();
  if (!slot) return NoGoogleSignInWaiting{};
  const std::int64_t now = client.http()->now_ms();
  auto& pending = **slot;
  // The clock, the check and the take happen under one hold, so two links can't both take it.
  if (!pending || !host::pending_google_sign_in_usable(*pending, now)) {
    return NoGoogleSignInWaiting{};
  }
  SignInLinkReady ready{std::move(*token), std::move(pending->code_verifier)};
  pending.reset();
  return ready;
}

awaitable<SignInLinkOutcome> complete_sign_in_link(const host::ServiceClient& client,
                                                   std::string link) {
  auto classified = classify_sign_in_link(client, link);
  if (std::holds_alternative<NotASignInLink>(classified)) {
    log::info(kCommandsUiTarget, "an uvy:// link that isn't a sign-in was ignored");
    co_return SignInLinkOutcome{};
  }
  if (std::holds_alternative<NoGoogleSignInWaiting>(classified)) {
    log::info(kCommandsUiTarget, "a sign-in link came with no Google sign-in waiting; ignored");
    co_return SignInLinkOutcome{};
  }
  auto& ready = std::get<SignInLinkReady>(classified);
  host::SignInProof proof =
      host::TokenProof{std::move(ready.token), std::move(ready.code_verifier)};
  auto result = co_await host::verify_sign_in(client, std::move(proof));
  if (result && result->kind == host::VerifyOutcome::Kind::SignedIn) {
    co_return SignInLinkOutcome{SignInLinkOutcome::Kind::SignedIn, std::nullopt};
  }
  IpcError error = verify_failure(result);
  log::warn(kCommandsUiTarget, "a Google sign-in link was refused ({})",
            host::ipc_error_kind_name(error.kind));
  co_return SignInLinkOutcome{SignInLinkOutcome::Kind::Refused, std::move(error)};
}

}  // namespace uvy::app
