#include "tools/dev-service/quick_log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPath = "/v1/quick-log";
constexpr std::size_t kLongestNote = 500;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `key` among the ";"-separated parameters of a header value, unquoted.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::size_t next = value.find(';', at + 1);
    std::string_view param =
        trim(value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == key) {
      std::string_view v = trim(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    at = next;
  }
  return std::nullopt;
}

std::optional<FormPart> parse_part(std::string_view part) {
  const auto end_of_head = part.find("\r\n\r\n");
  if (end_of_head == std::string_view::npos) return std::nullopt;
  FormPart out;
  bool named = false;
  std::string_view head = part.substr(0, end_of_head);
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      if (lower(value.substr(0, value.find(';'))) != "form-data") return std::nullopt;
      auto field = header_param(value, "name");
      if (!field) return std::nullopt;
      out.name = *field;
      out.filename = header_param(value, "filename");
      named = true;
    } else if (name == "content-type") {
      out.content_type = std::string(value);
    }
  }
  if (!named) return std::nullopt;
  out.data = std::string(part.substr(end_of_head + 4));
  return out;
}

const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

bool is_wav(std::string_view data) {
  return data.size() >= 44 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WAVE";
}

Json entry_json(const QuickLogEntry& e) {
  Json out = {{"id", e.id}, {"note", e.note}, {"logged_at", e.logged_at}};
  out["recorded_at"] = e.recorded_at ? Json(*e.recorded_at) : Json(nullptr);
  out["duration_ms"] = e.duration_ms ? Json(*e.duration_ms) : Json(nullptr);
  out["clip_bytes"] = e.clip.size();
  return out;
}

Answer malformed(std::string_view message) {
  return Answer::error(400, "invalid_request", message);
}

}  // namespace

std::optional<std::vector<FormPart>> parse_form_data(std::string_view content_type,
                                                     std::string_view body) {
  if (lower(trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") {
    return std::nullopt;
  }
  const auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string first = "--" + *boundary + "\r\n";
  const std::string between = "\r\n--" + *boundary;
  if (!body.starts_with(first)) return std::nullopt;
  std::vector<FormPart> parts;
  std::size_t at = first.size();
  for (;;) {
    const auto end = body.find(between, at);
    if (end == std::string_view::npos) return std::nullopt;
    auto part = parse_part(body.substr(at, end - at));
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    at = end + between.size();
    if (body.substr(at, 2) == "--") return parts;
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
  }
}

std::vector<QuickLogEntry> DevQuickLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Answer DevQuickLog::handle(const DevAuth& auth, const RecordedRequest& request) {
  const auto token = request.bearer_token();
  const auto session = token ? auth.session_for_access(*token) : std::nullopt;
  if (!session) return Answer::error(401, "unauthorized", "The access token is not valid.");
  std::lock_guard lock(mutex_);
  if (request.method == "GET") {
    Json list = Json::array();
    for (const auto& e : entries_) {
      if (e.owner == session->user_id) list.push_back(entry_json(e));
    }
    return Answer::json(200, Json{{"entries", list}}.dump());
  }
  const auto parts = parse_form_data(request.header("content-type").value_or(""), request.body);
  if (!parts) return malformed("A quick-log note is sent as multipart form data.");
  const FormPart* note = find_part(*parts, "note");
  const FormPart* logged_at = find_part(*parts, "logged_at");
  const FormPart* clip = find_part(*parts, "clip");
  if (!note || !logged_at || note->data.size() > kLongestNote) {
    return malformed("A quick-log note needs its text and time.");
  }
  if (clip && (!is_wav(clip->data) || clip->content_type != "audio/wav")) {
    return malformed("A voice clip is a WAV file.");
  }
  if (note->data.empty() && !clip) return malformed("A quick-log note needs its text or a clip.");
  QuickLogEntry entry;
  entry.id = fmt::format("ql_{:04}", entries_.size() + 1);
  entry.owner = session->user_id;
  entry.note = note->data;
  entry.logged_at = logged_at->data;
  if (const FormPart* at = find_part(*parts, "recorded_at")) entry.recorded_at = at->data;
  if (const FormPart* ms = find_part(*parts, "duration_ms")) {
    long long value = 0;
    const auto [end, ec] =
        std::from_chars(ms->data.data(), ms->data.data() + ms->data.size(), value);
    if (ec != std::errc{} || end != ms->data.data() + ms->data.size()) {
      return malformed("The clip's duration is a number of milliseconds.");
    }
    entry.duration_ms = value;
  }
  if (clip) entry.clip = clip->data;
  entries_.push_back(entry);
  return Answer::json(201, entry_json(entry).dump());
}

std::shared_ptr<DevQuickLog> install_quick_log_handlers(DevService& service) {
  auto store = std::make_shared<DevQuickLog>();
  DevAuth& auth = service.auth();
  for (const char* method : {"GET", "POST"}) {
    service.route(method, std::string(kPath),
                  [store, &auth](const RecordedRequest& r) { return store->handle(auth, r); });
  }
  return store;
}

}  // namespace uvy::dev
