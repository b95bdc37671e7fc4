#include "tools/dev-service/events.hpp"

#include <nlohmann/json.hpp>

#include "core/time/time.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

namespace {

using Json = nlohmann::ordered_json;

Answer unauthorized() {
  return Answer::error(401, "unauthorized", "The access token is not valid.");
}

std::optional<std::string> user_of(const DevAuth& auth, const RecordedRequest& request) {
  const auto token = request.bearer_token();
  const auto session = token ? auth.session_for_access(*token) : std::nullopt;
  if (!session) return std::nullopt;
  return session->user_id;
}

bool complete_event(const Json& event) {
  return event.is_object() && event.contains("id") && event["id"].is_string() &&
         event.contains("started_at") && event["started_at"].is_string() &&
         event.contains("duration_ms") && event["duration_ms"].is_number_integer() &&
         event.contains("source") && event["source"].is_string() && event.contains("data") &&
         event["data"].is_object();
}

}  // namespace

void DevEvents::set_body_limit(std::optional<std::size_t> bytes) {
  std::lock_guard lock(mutex_);
  body_limit_ = bytes;
}

void DevEvents::enqueue_fault(EventsFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

void DevEvents::set_fault_picker(std::function<EventsFault()> picker) {
  std::lock_guard lock(mutex_);
  picker_ = std::move(picker);
}

void DevEvents::set_stall(std::chrono::milliseconds stall) {
  std::lock_guard lock(mutex_);
  stall_ = stall;
}

std::size_t DevEvents::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::size_t DevEvents::queued_faults() const {
  std::lock_guard lock(mutex_);
  return faults_.size();
}

std::vector<StoredEvent> DevEvents::stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

std::size_t DevEvents::stored_count() const {
  std::lock_guard lock(mutex_);
  return stored_.size();
}

std::size_t DevEvents::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

void DevEvents::set_tracking(std::optional<Tracking> tracking) {
  std::lock_guard lock(mutex_);
  tracking_ = tracking;
}

std::optional<DevEvents::Tracking> DevEvents::tracking() const {
  std::lock_guard lock(mutex_);
  return tracking_;
}

std::vector<std::string> DevEvents::patches() const {
  std::lock_guard lock(mutex_);
  return patches_;
}

EventsFault DevEvents::next_fault() {
  if (!faults_.empty()) {
    const EventsFault fault = faults_.front();
    faults_.pop_front();
    return fault;
  }
  return picker_ ? picker_() : EventsFault::None;
}

std::optional<DevEvents::Applied> DevEvents::take_batch(const std::string& user_id,
                                                        const std::string& body,
                                                        std::uint16_t* refused_status) {
  std::lock_guard lock(mutex_);
  ++batches_;
  if (body_limit_ && body.size() > *body_limit_) {
    *refused_status = 413;
    return std::nullopt;
  }
  const EventsFault fault = next_fault();
  if (fault == EventsFault::DropBeforeHead || fault == EventsFault::ServerError) {
    return Applied{{}, fault, stall_};
  }
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("events") || !parsed["events"].is_array()) {
    *refused_status = 400;
    return std::nullopt;
  }
  Json results = Json::array();
  for (const Json& event : parsed["events"]) {
    if (!complete_event(event)) {
      Json rejected = {{"status", "rejected"}, {"id", nullptr}, {"error", "invalid"}};
      if (event.is_object() && event.contains("id") && event["id"].is_string()) {
        rejected["id"] = event["id"];
      }
      results.push_back(std::move(rejected));
      continue;
    }
    const std::string id = event["id"].get<std::string>();
    if (const auto held = by_id_.find(id); held != by_id_.end()) {
      results.push_back({{"status", "duplicate"}, {"id", id}, {"seq", stored_[held->second].seq}});
      continue;
    }
    const std::string seq = std::to_string(next_seq_++);
    by_id_.emplace(id, stored_.size());
    stored_.push_back(StoredEvent{id, seq, user_id, event.dump()});
    results.push_back({{"status", "created"}, {"id", id}, {"seq", seq}});
  }
  const Json answer = {{"server_time", format_rfc3339_ms(clock_())}, {"results", results}};
  if (fault == EventsFault::None) ++answered_;
  return Applied{answer.dump(), fault, stall_};
}

std::string DevEvents::settings_json() const {
  std::lock_guard lock(mutex_);
  Json tracking = nullptr;
  if (tracking_) {
    tracking = {{"paused", tracking_->paused}, {"changed_at", nullptr}};
    if (tracking_->changed_at_ms)
      tracking["changed_at"] = format_rfc3339_ms(*tracking_->changed_at_ms);
  }
  return Json{{"settings", {{"tracking", tracking}}}}.dump();
}

bool DevEvents::patch(const std::string& body) {
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("tracking") || !parsed["tracking"].is_object() ||
      !parsed["tracking"].contains("paused") || !parsed["tracking"]["paused"].is_boolean()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  patches_.push_back(body);
  tracking_ = Tracking{parsed["tracking"]["paused"].get<bool>(), clock_()};
  return true;
}

std::shared_ptr<DevEvents> install_event_handlers(DevService& service, runtime::WallClock clock) {
  auto events = std::make_shared<DevEvents>(std::move(clock));
  install_event_handlers(service, events);
  return events;
}

void install_event_handlers(DevService& service, std::shared_ptr<DevEvents> events) {
  DevAuth& auth = service.auth();
  service.route("POST", "/v1/events", [&auth, events](const RecordedRequest& request) {
    const auto user = user_of(auth, request);
    if (!user) return unauthorized();
    std::uint16_t refused = 0;
    auto applied = events->take_batch(*user, request.body, &refused);
    if (!applied) {
      if (refused == 413) return Answer::error(413, "too_large", "The batch is too large.");
      return Answer::error(400, "invalid_request", "The batch is malformed.");
    }
    switch (applied->fault) {
      case EventsFault::DropBeforeHead:
      case EventsFault::ApplyThenDrop:
        return Answer::dropped();
      case EventsFault::ServerError:
        return Answer::error(503, "unavailable", "Try again later.");
      case EventsFault::CutAnswer:
        return Answer::json(200, applied->answer).cut_after(applied->answer.size() / 2);
      case EventsFault::Stall:
        return Answer::json(200, applied->answer).delayed(applied->stall);
      case EventsFault::None:
        break;
    }
    return Answer::json(200, applied->answer);
  });
  service.route("GET", "/v1/me/settings", [&auth, events](const RecordedRequest& request) {
    if (!user_of(auth, request)) return unauthorized();
    return Answer::json(200, events->settings_json());
  });
  service.route("PATCH", "/v1/me/settings", [&auth, events](const RecordedRequest& request) {
    if (!user_of(auth, request)) return unauthorized();
    if (!events->patch(request.body)) {
      return Answer::error(400, "invalid_request", "The settings change is malformed.");
    }
    return Answer::json(200, events->settings_json());
  });
}

}  // namespace uvy::dev
