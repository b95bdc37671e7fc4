#include "host/session/session_records.hpp"

#include <array>

#include "core/json/document.hpp"
#include "core/json/writer.hpp"

namespace uvy::host {

namespace {

constexpr std::array<json::Field, 5> kStoredSessionFields = {{
    {"v"},
    {"refresh_token"},
    {"refresh_expires_at"},
    {"user_id"},
    {"device_id"},
}};
constexpr json::RecordShape kStoredSessionShape{"StoredSession", kStoredSessionFields,
                                                json::UnknownFields::Ignore};

constexpr std::array<json::Field, 6> kAuthTokensFields = {{
    {"access_token"},
    {"access_expires_at"},
    {"refresh_token"},
    {"refresh_expires_at"},
    {"user"},
    {"device_id"},
}};
constexpr json::RecordShape kAuthTokensShape{"AuthTokens", kAuthTokensFields,
                                             json::UnknownFields::Ignore};

// Reads one text field into `out`; false when it is not a text.
bool read_text(const json::Record& record, std::size_t index, std::string& out) {
  auto text = record.get<std::string>(index);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

}  // namespace

std::string_view signed_out_reason_text(SignedOutReason reason) {
  switch (reason) {
    case SignedOutReason::SignedOut:
      return "signed_out";
    case SignedOutReason::RefreshRejected:
      return "refresh_rejected";
    case SignedOutReason::RefreshLost:
      return "refresh_lost";
    case SignedOutReason::Unauthorized:
      return "unauthorized";
    case SignedOutReason::NoSession:
      return "no_session";
    case SignedOutReason::KeychainUnavailable:
      return "keychain_unavailable";
  }
  return "signed_out";
}

void write_session_status(std::string& out, const SessionStatus& status) {
  json::ObjectWriter object(out);
  if (const auto* in = std::get_if<SignedIn>(&status)) {
    json::write_string(object.key("state"), "signed_in");
    json::write_string(object.key("user_id"), in->user_id);
    json::write_string(object.key("device_id"), in->device_id);
  } else {
    const auto& reason = std::get<SignedOut>(status).reason;
    json::write_string(object.key("state"), "signed_out");
    if (reason) {
      json::write_string(object.key("reason"), signed_out_reason_text(*reason));
    } else {
      json::write_null(object.key("reason"));
    }
  }
  object.end();
}

std::string session_status_json_text(const SessionStatus& status) {
  std::string out;
  write_session_status(out, status);
  return out;
}

std::string stored_session_json_text(const StoredSession& session) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_u64(object.key("v"), session.v);
  json::write_string(object.key("refresh_token"), session.refresh_token);
  json::write_string(object.key("refresh_expires_at"), session.refresh_expires_at);
  json::write_string(object.key("user_id"), session.user_id);
  json::write_string(object.key("device_id"), session.device_id);
  object.end();
  return out;
}

// Unknown members are skipped whatever they hold (see json::Document); a member of the record
// given twice makes it unreadable.
std::optional<StoredSession> stored_session_from_json(std::string_view text) {
  const auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  const auto record = json::read_record(*document, document->root, kStoredSessionShape);
  if (!record) return std::nullopt;
  StoredSession session;
  const auto v = record->get<std::uint32_t>(0);
  if (!v) return std::nullopt;
  session.v = *v;
  if (!read_text(*record, 1, session.refresh_token) ||
      !read_text(*record, 2, session.refresh_expires_at) ||
      !read_text(*record, 3, session.user_id) || !read_text(*record, 4, session.device_id)) {
    return std::nullopt;
  }
  return session;
}

std::optional<AuthTokens> auth_tokens_from_json(std::string_view text) {
  const auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  const auto record = json::read_record(*document, document->root, kAuthTokensShape);
  if (!record) return std::nullopt;
  AuthTokens tokens;
  if (!read_text(*record, 0, tokens.access_token) ||
      !read_text(*record, 1, tokens.access_expires_at) ||
      !read_text(*record, 2, tokens.refresh_token) ||
      !read_text(*record, 3, tokens.refresh_expires_at) ||
      !read_text(*record, 5, tokens.device_id)) {
    return std::nullopt;
  }
  // "user" goes on to the front end as sent, which a number beyond double range cannot.
  if (json::holds_out_of_range_number(*record->at(4))) return std::nullopt;
  tokens.user = *record->at(4);
  return tokens;
}

std::optional<std::string> auth_tokens_user_id(const AuthTokens& tokens) {
  if (!tokens.user.is_object()) return std::nullopt;
  const auto id = tokens.user.find("id");
  if (id == tokens.user.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace uvy::host
