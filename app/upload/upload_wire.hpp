#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/document.hpp"
#include "core/outbox/outbox.hpp"

// The JSON the upload cycle exchanges with the service. Every reader takes a body of exactly one
// JSON value with blanks around it; a record is an object or the array of its fields in order;
// unknown keys are skipped with their value, and a key given twice makes the record unreadable.
namespace uvy::app {

// The "tracking" part of the account's settings.
struct ServerTrackingSettings {
  bool paused = false;
  std::optional<std::string> changed_at;  // RFC 3339 text as sent; parsed by the cycle

  bool operator==(const ServerTrackingSettings&) const = default;
};

// `Settings`: {"tracking": object, array or null}; none when it has no tracking part.
json::Result<std::optional<ServerTrackingSettings>> read_server_settings(
    const json::Document& document, const json::Value& value);
// `Tracking`: {"paused": bool, "changed_at": text or null} or [paused, changed_at].
json::Result<ServerTrackingSettings> read_server_tracking(const json::Document& document,
                                                          const json::Value& value);
// The array form of `Tracking`: exactly [paused, changed_at].
json::Result<ServerTrackingSettings> read_server_tracking_seq(const json::Document& document,
                                                              const json::Value& value);

// The body of a 200 answer to GET /v1/me/settings, {"settings": Settings} or [Settings]; the
// tracking part, which may be absent.
json::Result<std::optional<ServerTrackingSettings>> read_settings_answer(std::string_view body);

// {"tracking":{"paused":true}} or {"tracking":{"paused":false}}.
std::string tracking_pause_body(bool paused);

// {"events":[e1,e2,...]} with the events' upload JSON texts, nothing added between them.
std::string event_batch_body(const std::vector<std::string>& events);

// The body of a 200 answer to POST /v1/events: {"server_time": text, "results": [...]} or
// [server_time, results].
struct EventBatchResponse {
  std::string server_time;
  std::vector<EventItemResult> results;
};
json::Result<EventBatchResponse> read_event_batch_response(std::string_view body);
// The same reading through the JSON document, for every shape. read_event_batch_response reads
// the plain shape services write (texts without escapes, no unknown keys) without a document,
// and leaves every other body to this one.
json::Result<EventBatchResponse> read_event_batch_response_document(std::string_view body);

}  // namespace uvy::app
