#include "tools/dev-service/default_handlers.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/random.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/events.hpp"
#include "tools/dev-service/meetings.hpp"
#include "tools/dev-service/nudges.hpp"
#include "tools/dev-service/quick_log.hpp"
#include "tools/dev-service/updates.hpp"

namespace uvy::dev {

using Json = nlohmann::ordered_json;

DevAuth::DevAuth(runtime::WallClock clock) : clock_(std::move(clock)) {}

void DevAuth::set_refresh_mode(RefreshMode mode) {
  std::lock_guard lock(mutex_);
  refresh_mode_ = mode;
}

DevAuth::RefreshMode DevAuth::refresh_mode() const {
  std::lock_guard lock(mutex_);
  return refresh_mode_;
}

std::string DevAuth::user_for(const std::string& identity) {
  auto [it, added] = users_.try_emplace(identity);
  if (added) it->second = fmt::format("usr_{:04}", users_.size());
  return it->second;
}

std::string DevAuth::random_token(std::string_view prefix) {
  std::array<std::uint8_t, 16> bytes{};
  if (!runtime::system_random_bytes(bytes)) {
    // Still unique within this service, which is all a stand-in needs.
    return fmt::format("{}{:032}", prefix, ++counter_);
  }
  std::string out(prefix);
  for (const auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string DevAuth::issue_email_code(std::string_view email) {
  std::array<std::uint8_t, 4> bytes{};
  std::uint32_t value = 0;
  std::lock_guard lock(mutex_);
  if (runtime::system_random_bytes(bytes)) {
    for (const auto b : bytes) value = (value << 8) | b;
  } else {
    value = static_cast<std::uint32_t>(++counter_ * 7919);
  }
  std::string code = fmt::format("{:06}", value % 1000000);
  email_codes_[text::ascii_lower_copy(email)] = code;
  return code;
}

DevAuth::CodeCheck DevAuth::check_email_code(std::string_view email, std::string_view code) {
  std::lock_guard lock(mutex_);
  const auto it = email_codes_.find(text::ascii_lower_copy(email));
  if (it == email_codes_.end()) return CodeCheck::NoneIssued;
  if (it->second != code) return CodeCheck::Wrong;
  email_codes_.erase(it);
  return CodeCheck::Matches;
}

std::optional<std::string> DevAuth::last_email_code(std::string_view email) const {
  std::lock_guard lock(mutex_);
  const auto it = email_codes_.find(text::ascii_lower_copy(email));
  if (it == email_codes_.end()) return std::nullopt;
  return it->second;
}

DevSession DevAuth::sign_in(std::string_view email, std::string_view link_token) {
  std::string identity;
  if (!email.empty()) {
    identity = "email:" + text::ascii_lower_copy(email);
  } else {
    identity = "token:" + std::string(link_token);
  }
  std::lock_guard lock(mutex_);
  DevSession session;
  session.user_id = user_for(identity);
  session.email = std::string(email);
  session.device_id = fmt::format("dev_{:04}", sessions_.size() + 1);
  session.access_token = random_token("at_");
  session.refresh_token = random_token("rt_");
  session.issued_at_ms = clock_();
  sessions_.push_back(session);
  return session;
}

namespace {

std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

}  // namespace

std::string DevAuth::start_google_sign_in(std::string_view code_challenge) {
  std::lock_guard lock(mutex_);
  std::string token = random_token("gl_");
  google_challenges_[token] = std::string(code_challenge);
  return token;
}

DevAuth::GoogleCheck DevAuth::check_google_verifier(
    std::string_view link_token, const std::optional<std::string>& code_verifier) {
  std::lock_guard lock(mutex_);
  const auto it = google_challenges_.find(std::string(link_token));
  if (it == google_challenges_.end()) return GoogleCheck::NotGoogle;
  if (!code_verifier) return GoogleCheck::Refused;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier->data()), code_verifier->size(),
         digest);
  if (base64url(digest, sizeof digest) != it->second) return GoogleCheck::Refused;
  google_challenges_.erase(it);
  return GoogleCheck::Verified;
}

std::optional<DevSession> DevAuth::rotate(std::string_view refresh_token) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_();
  for (auto& session : sessions_) {
    if (session.refresh_token != refresh_token) continue;
    if (now - session.issued_at_ms >= kRefreshLifetimeMs) return std::nullopt;
    session.access_token = random_token("at_");
    session.refresh_token = random_token("rt_");
    session.issued_at_ms = now;
    return session;
  }
  return std::nullopt;
}

bool DevAuth::knows_refresh_token(std::string_view refresh_token) const {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_();
  return std::ranges::any_of(sessions_, [&](const DevSession& s) {
    return s.refresh_token == refresh_token && now - s.issued_at_ms < kRefreshLifetimeMs;
  });
}

std::optional<DevSession> DevAuth::session_for_access(std::string_view access_token) const {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_();
  for (const auto& session : sessions_) {
    if (session.access_token == access_token && now - session.issued_at_ms < kAccessLifetimeMs) {
      return session;
    }
  }
  return std::nullopt;
}

bool DevAuth::sign_out(std::string_view access_token) {
  std::lock_guard lock(mutex_);
  return std::erase_if(sessions_,
                       [&](const DevSession& s) { return s.access_token == access_token; }) > 0;
}

Json DevAuth::tokens_json(const DevSession& session) const {
  Json user = {{"id", session.user_id}};
  if (!session.email.empty()) user["email"] = session.email;
  return Json{
      {"access_token", session.access_token},
      {"access_expires_at", format_rfc3339_ms(session.issued_at_ms + kAccessLifetimeMs)},
      {"refresh_token", session.refresh_token},
      {"refresh_expires_at", format_rfc3339_ms(session.issued_at_ms + kRefreshLifetimeMs)},
      {"user", std::move(user)},
      {"device_id", session.device_id},
  };
}

std::string live_message(std::string_view type, Json members) {
  Json message = {{"type", type}};
  for (auto& [key, value] : members.items()) message[key] = value;
  return message.dump();
}

std::string hello_message() { return live_message("hello"); }

std::string nudge_message(std::string_view id, std::string_view title, std::string_view body,
                          const std::vector<NudgeAction>& actions) {
  Json list = Json::array();
  for (const auto& a : actions) {
    list.push_back({{"id", a.id}, {"label", a.label}, {"opens_app", a.opens_app}});
  }
  return live_message(
      "nudge", {{"nudge", {{"id", id}, {"title", title}, {"body", body}, {"actions", list}}}});
}

std::string nudge_cleared_message(std::string_view nudge_id) {
  return live_message("nudge_cleared", {{"nudge_id", nudge_id}});
}

std::string account_changed_message(std::string_view what) {
  return live_message("account_changed", {{"what", what}});
}

namespace {

// A text member, with null counting as absent; nullopt also for a member of another type, which
// `*bad` then reports.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key, bool* bad) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

Answer unauthorized() {
  return Answer::error(401, "unauthorized", "The access token is not valid.");
}

Answer verify(DevAuth& auth, const RecordedRequest& request) {
  const Answer malformed =
      Answer::error(400, "invalid_request", "The sign-in request is malformed.");
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return malformed;
  bool bad = false;
  const auto email = text_member(body, "email", &bad);
  const auto code = text_member(body, "code", &bad);
  const auto token = text_member(body, "token", &bad);
  const auto verifier = text_member(body, "code_verifier", &bad);
  const auto device = body.find("device");
  if (bad || device == body.end() || !device->is_object()) return malformed;
  if (email && code && !token && !email->empty() && !code->empty()) {
    if (auth.check_email_code(*email, *code) == DevAuth::CodeCheck::Wrong) {
      return Answer::error(400, "invalid_code",
                           "That code isn't right. Check the email and try again.");
    }
    return Answer::json(200, auth.tokens_json(auth.sign_in(*email)).dump());
  }
  if (token && !email && !code && !token->empty()) {
    if (auth.check_google_verifier(*token, verifier) == DevAuth::GoogleCheck::Refused) {
      return Answer::error(400, "invalid_grant", "The sign-in link doesn't match its start.");
    }
    return Answer::json(200, auth.tokens_json(auth.sign_in({}, *token)).dump());
  }
  return malformed;
}

// Addresses at this domain are refused, so tests can see a code request fail.
constexpr std::string_view kRefusedEmailDomain = "@refused.invalid";

Answer magic_link(DevAuth& auth, const RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  bool bad = false;
  const auto email = body.is_object() ? text_member(body, "email", &bad) : std::nullopt;
  if (bad || !email || email->find('@') == std::string::npos) {
    return Answer::error(400, "invalid_email", "Enter a valid email address.");
  }
  if (text::ascii_lower_copy(*email).ends_with(kRefusedEmailDomain)) {
    return Answer::error(429, "rate_limited", "Too many codes were asked for. Try again later.");
  }
  auth.issue_email_code(*email);
  return Answer::json(202, R"({"sent":true})");
}

Answer refresh(DevAuth& auth, const RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  bool bad = false;
  const auto token = body.is_object() ? text_member(body, "refresh_token", &bad) : std::nullopt;
  if (!token) return Answer::error(400, "invalid_request", "The refresh request is malformed.");
  const Answer rejected =
      Answer::error(401, "invalid_refresh_token", "The refresh token is not valid.");
  if (!auth.knows_refresh_token(*token)) return rejected;
  switch (auth.refresh_mode()) {
    case DevAuth::RefreshMode::Reject:
      return rejected;
    case DevAuth::RefreshMode::Conflict:
      return Answer::error(409, "refresh_conflict", "The session was refreshed elsewhere.");
    case DevAuth::RefreshMode::Rotate:
      break;
  }
  const auto session = auth.rotate(*token);
  if (!session) return rejected;
  return Answer::json(200, auth.tokens_json(*session).dump());
}

Answer logout(DevAuth& auth, const RecordedRequest& request) {
  const auto token = request.bearer_token();
  if (!token || !auth.sign_out(*token)) return unauthorized();
  Answer answer;
  answer.status = 204;
  return answer;
}

Answer me(const DevAuth& auth, const RecordedRequest& request) {
  const auto token = request.bearer_token();
  const auto session = token ? auth.session_for_access(*token) : std::nullopt;
  if (!session) return unauthorized();
  Json user = {{"id", session->user_id}};
  user["email"] = session->email.empty() ? Json(nullptr) : Json(session->email);
  user["device_id"] = session->device_id;
  return Answer::json(200, user.dump());
}

WsScript live(const DevAuth& auth, const RecordedRequest& request) {
  const auto token = request.query_param("token");
  if (!token || !auth.session_for_access(*token)) return WsScript::refuse(unauthorized());
  return WsScript::accept({ws::Text{hello_message()}});
}

}  // namespace

void install_default_handlers(DevService& service) {
  DevAuth& auth = service.auth();
  service.route("POST", "/v1/auth/verify", [&auth](const auto& r) { return verify(auth, r); });
  service.route("POST", "/v1/auth/magic-link",
                [&auth](const auto& r) { return magic_link(auth, r); });
  // Test-only: the code the last magic link "sent" to an address, in place of reading the mail.
  service.route("GET", "/dev/auth/email-code", [&auth](const RecordedRequest& r) {
    const auto email = r.query_param("email");
    const auto code = email ? auth.last_email_code(*email) : std::nullopt;
    if (!code) return Answer::error(404, "not_found", "No code was sent to that address.");
    return Answer::json(200, nlohmann::json{{"code", *code}}.dump());
  });
  service.route("POST", "/v1/auth/refresh", [&auth](const auto& r) { return refresh(auth, r); });
  service.route("POST", "/v1/auth/logout", [&auth](const auto& r) { return logout(auth, r); });
  service.route("GET", "/v1/me", [&auth](const auto& r) { return me(auth, r); });
  // Stands in for the whole browser round trip: straight back to the app's link.
  service.route("GET", "/v1/auth/google/start", [&auth](const RecordedRequest& r) {
    const auto challenge = r.query_param("code_challenge");
    if (!challenge || challenge->size() != 43 || r.query_param("return") != "app") {
      return Answer::error(400, "invalid_request", "The Google sign-in start is malformed.");
    }
    return Answer::text(302, "").with_header(
        "Location", "uvy://auth/verify?token=" + auth.start_google_sign_in(*challenge));
  });
  service.route_socket("/v1/live", [&auth](const auto& r) { return live(auth, r); });
  install_meeting_handlers(service);
  install_quick_log_handlers(service);
  install_nudge_handlers(service);
  install_event_handlers(service);
  install_update_feed(service);
}

}  // namespace uvy::dev
