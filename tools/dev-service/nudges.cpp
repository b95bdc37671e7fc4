#include "tools/dev-service/nudges.hpp"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

#include "core/time/time.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {
namespace {

constexpr std::string_view kPrefix = "/v1/nudges/";

bool is_button_id(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// A member that is a string holding an RFC 3339 time.
std::optional<std::string> time_member(const nlohmann::json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  auto text = it->get<std::string>();
  if (!parse_rfc3339_ms(text)) return std::nullopt;
  return text;
}

Answer nudge_answer(const DevAuth& auth, DevNudges& nudges, const RecordedRequest& request) {
  std::string_view rest(request.path);
  rest.remove_prefix(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) {
    return Answer::error(404, "not_found", "No such endpoint.");
  }
  const std::string id(rest.substr(0, slash));
  const std::string_view what = rest.substr(slash + 1);
  if (what != "answer" && what != "dismiss") {
    return Answer::error(404, "not_found", "No such endpoint.");
  }
  const auto token = request.bearer_token();
  const auto session = token ? auth.session_for_access(*token) : std::nullopt;
  if (!session) return Answer::error(401, "unauthorized", "The access token is not valid.");

  const Answer malformed = Answer::error(400, "invalid_request", "The nudge answer is malformed.");
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return malformed;
  NudgeAnswer answer{id, session->user_id, std::nullopt, {}};
  if (what == "answer") {
    const auto action = body.find("action");
    const auto tapped_at = time_member(body, "tapped_at");
    if (action == body.end() || !action->is_string() || !tapped_at) return malformed;
    answer.action = action->get<std::string>();
    if (!is_button_id(*answer.action)) return malformed;
    answer.at = *tapped_at;
  } else {
    const auto at = time_member(body, "at");
    if (!at) return malformed;
    answer.at = *at;
  }
  nudges.add(std::move(answer));
  Answer done;
  done.status = 204;
  return done;
}

}  // namespace

void DevNudges::add(NudgeAnswer answer) {
  std::lock_guard lock(mutex_);
  received_.push_back(std::move(answer));
}

std::vector<NudgeAnswer> DevNudges::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::shared_ptr<DevNudges> install_nudge_handlers(DevService& service) {
  auto nudges = std::make_shared<DevNudges>();
  DevAuth& auth = service.auth();
  service.route("POST", std::string(kPrefix) + "*", [&auth, nudges](const RecordedRequest& r) {
    return nudge_answer(auth, *nudges, r);
  });
  return nudges;
}

}  // namespace uvy::dev
