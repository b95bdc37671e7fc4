#include "host/signin/sign_in_request.hpp"

#include <array>

#include "core/json/document.hpp"

namespace uvy::host {

namespace {

constexpr std::array<json::Field, 3> kBodyFields = {{
    {"code", json::FieldRule::Optional},
    {"email", json::FieldRule::Optional},
    {"token", json::FieldRule::Optional},
}};
constexpr json::RecordShape kBodyShape{"Body", kBodyFields, json::UnknownFields::Ignore};

}  // namespace

json::Value device_info_json(const DeviceInfo& device) {
  json::Value object = json::Value::object();
  object["platform"] = device.platform;
  object["name"] = device.name;
  object["app_version"] = device.app_version;
  return object;
}

json::Value verify_request_json(const SignInProof& proof, const DeviceInfo& device) {
  json::Value body = json::Value::object();
  if (const auto* email = std::get_if<EmailCodeProof>(&proof)) {
    body["email"] = email->email;
    body["code"] = email->code;
  } else {
    const auto& token = std::get<TokenProof>(proof);
    body["token"] = token.token;
    if (token.code_verifier) body["code_verifier"] = *token.code_verifier;
  }
  body["device"] = device_info_json(device);
  return body;
}

std::optional<SignInProof> sign_in_body_from_json(std::string_view text) {
  // Other members are ignored whatever they hold; one of the three given twice is refused.
  const auto document = json::parse_document(text);
  if (!document || !document->root.is_object()) return std::nullopt;
  const auto record = json::read_record(*document, document->root, kBodyShape);
  if (!record) return std::nullopt;
  auto code = record->get<std::optional<std::string>>(0);
  auto email = record->get<std::optional<std::string>>(1);
  auto token = record->get<std::optional<std::string>>(2);
  if (!code || !email || !token) return std::nullopt;
  if (*email && *code && !*token) return EmailCodeProof{std::move(**email), std::move(**code)};
  if (*token && !*email && !*code) return TokenProof{std::move(**token), std::nullopt};
  return std::nullopt;
}

json::Value front_end_sign_in_answer(const AuthTokens& tokens) {
  json::Value answer = json::Value::object();
  answer["access_token"] = kHeldByDesktop;
  answer["access_expires_at"] = tokens.access_expires_at;
  answer["refresh_token"] = kHeldByDesktop;
  answer["refresh_expires_at"] = tokens.refresh_expires_at;
  answer["user"] = tokens.user;
  answer["device_id"] = tokens.device_id;
  return answer;
}

bool pending_google_sign_in_usable(const PendingGoogleSignIn& pending, std::int64_t now_ms) {
  // A clock behind started_at counts as fresh; unsigned arithmetic keeps the difference from
  // overflowing at the ends of the i64 range.
  if (now_ms < pending.started_at) return true;
  return static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(pending.started_at) <=
         static_cast<std::uint64_t>(kGoogleSignInLifetimeMs);
}

}  // namespace uvy::host
