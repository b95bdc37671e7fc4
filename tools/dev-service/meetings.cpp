#include "tools/dev-service/meetings.hpp"

#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPrefix = "/v1/meetings/";

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> split_path(std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = rest.find('/', start);
    parts.push_back(rest.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

Answer ok(Json body) { return Answer::json(200, body.dump()); }
Answer malformed() {
  return Answer::error(400, "invalid_request", "The meeting write is malformed.");
}
Answer not_found() { return Answer::error(404, "not_found", "No such meeting."); }

std::optional<Json> object_body(const RecordedRequest& request) {
  auto body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

}  // namespace

void DevMeetings::set_capture_off(std::string_view user_id, bool off) {
  std::lock_guard lock(mutex_);
  if (off) {
    capture_off_.emplace(user_id);
  } else if (auto it = capture_off_.find(user_id); it != capture_off_.end()) {
    capture_off_.erase(it);
  }
}

void DevMeetings::delete_meeting(std::string_view meeting_id) {
  std::lock_guard lock(mutex_);
  auto it = meetings_.find(meeting_id);
  if (it == meetings_.end()) it = meetings_.emplace(std::string(meeting_id), DevMeeting{}).first;
  it->second.deleted = true;
}

std::optional<DevMeeting> DevMeetings::meeting(std::string_view meeting_id) const {
  std::lock_guard lock(mutex_);
  auto it = meetings_.find(meeting_id);
  if (it == meetings_.end()) return std::nullopt;
  return it->second;
}

std::size_t DevMeetings::meeting_count() const {
  std::lock_guard lock(mutex_);
  return meetings_.size();
}

Answer DevMeetings::handle(const DevAuth& auth, const RecordedRequest& request) {
  const auto token = request.bearer_token();
  const auto session = token ? auth.session_for_access(*token) : std::nullopt;
  if (!session) return Answer::error(401, "unauthorized", "The access token is not valid.");
  if (!request.path.starts_with(kPrefix)) return not_found();
  const auto parts = split_path(std::string_view(request.path).substr(kPrefix.size()));
  if (!is_uuid(parts[0])) return malformed();
  const std::string id(parts[0]);

  std::lock_guard lock(mutex_);
  if (capture_off_.contains(session->user_id)) {
    return Answer::error(403, "capture_off", "Meeting capture is switched off.");
  }
  auto it = meetings_.find(id);
  if (it != meetings_.end() && it->second.deleted) {
    return Answer::error(409, "meeting_deleted", "The meeting was deleted.");
  }
  // Another account's meeting is not there for this one.
  if (it != meetings_.end() && it->second.owner != session->user_id) return not_found();

  if (parts.size() == 1) {
    if (request.method != "PUT") return not_found();
    auto body = object_body(request);
    if (!body) return malformed();
    if (it == meetings_.end()) it = meetings_.emplace(id, DevMeeting{session->user_id}).first;
    it->second.record = std::move(*body);
    return ok({{"id", id}});
  }
  if (it == meetings_.end()) return not_found();
  DevMeeting& meeting = it->second;
  if (parts.size() == 2 && parts[1] == "note" && request.method == "PUT") {
    auto body = object_body(request);
    if (!body) return malformed();
    meeting.note = std::move(*body);
    return ok({{"id", id}});
  }
  if (parts.size() == 2 && parts[1] == "lines" && request.method == "POST") {
    auto body = object_body(request);
    if (!body || !body->contains("lines") || !(*body)["lines"].is_array()) return malformed();
    std::size_t accepted = 0;
    for (auto& line : (*body)["lines"]) {
      if (!line.is_object()) return malformed();
    }
    for (auto& line : (*body)["lines"]) {
      const auto line_id = line.find("id");
      if (line_id != line.end() && line_id->is_string()) {
        if (!meeting.line_ids.insert(line_id->get<std::string>()).second) continue;
      }
      meeting.lines.push_back(std::move(line));
      ++accepted;
    }
    return ok({{"accepted", accepted}});
  }
  if (parts.size() == 3 && parts[1] == "marks" && is_uuid(parts[2])) {
    const std::string mark(parts[2]);
    if (request.method == "DELETE") {
      meeting.marks.erase(mark);
      Answer gone;
      gone.status = 204;
      return gone;
    }
    if (request.method == "PUT") {
      auto body = object_body(request);
      if (!body) return malformed();
      meeting.marks[mark] = std::move(*body);
      return ok({{"id", mark}});
    }
  }
  return not_found();
}

std::shared_ptr<DevMeetings> install_meeting_handlers(DevService& service) {
  auto meetings = std::make_shared<DevMeetings>();
  DevAuth& auth = service.auth();
  for (const char* method : {"PUT", "POST", "DELETE"}) {
    service.route(method, "/v1/meetings/*", [meetings, &auth](const RecordedRequest& r) {
      return meetings->handle(auth, r);
    });
  }
  return meetings;
}

}  // namespace uvy::dev
