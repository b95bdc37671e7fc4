#include "app/upload/upload_wire.hpp"

#include <array>

#include "core/outbox/outbox_upload.hpp"

namespace uvy::app {
namespace {

constexpr std::array<json::Field, 1> kResponseFields = {{{"settings"}}};
constexpr std::array<json::Field, 1> kSettingsFields = {{{"tracking", json::FieldRule::Optional}}};
constexpr std::array<json::Field, 2> kTrackingFields = {
    {{"paused"}, {"changed_at", json::FieldRule::Optional}}};
constexpr std::array<json::Field, 2> kBatchResponseFields = {{{"server_time"}, {"results"}}};

const json::RecordShape& response_shape() {
  static const json::RecordShape shape{"Response", kResponseFields, json::UnknownFields::Ignore};
  return shape;
}
const json::RecordShape& settings_shape() {
  static const json::RecordShape shape{"Settings", kSettingsFields, json::UnknownFields::Ignore};
  return shape;
}
const json::RecordShape& tracking_shape() {
  static const json::RecordShape shape{"Tracking", kTrackingFields, json::UnknownFields::Ignore};
  return shape;
}
const json::RecordShape& batch_response_shape() {
  static const json::RecordShape shape{"EventBatchResponse", kBatchResponseFields,
                                       json::UnknownFields::Ignore};
  return shape;
}

json::Result<ServerTrackingSettings> tracking_from(const json::Record& record) {
  auto paused = record.get<bool>(0);
  if (!paused) return std::unexpected(std::move(paused.error()));
  auto changed_at = record.get<std::optional<std::string>>(1);
  if (!changed_at) return std::unexpected(std::move(changed_at.error()));
  return ServerTrackingSettings{*paused, std::move(*changed_at)};
}

}  // namespace

json::Result<ServerTrackingSettings> read_server_tracking(const json::Document& document,
                                                          const json::Value& value) {
  auto record = json::read_record(document, value, tracking_shape());
  if (!record) return std::unexpected(std::move(record.error()));
  return tracking_from(*record);
}

json::Result<ServerTrackingSettings> read_server_tracking_seq(const json::Document& document,
                                                              const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  return read_server_tracking(document, value);
}

json::Result<std::optional<ServerTrackingSettings>> read_server_settings(
    const json::Document& document, const json::Value& value) {
  auto record = json::read_record(document, value, settings_shape());
  if (!record) return std::unexpected(std::move(record.error()));
  if (!record->has(0)) return std::optional<ServerTrackingSettings>{};
  auto tracking = read_server_tracking(document, *record->at(0));
  if (!tracking) return std::unexpected(std::move(tracking.error()));
  return std::optional<ServerTrackingSettings>(std::move(*tracking));
}

json::Result<std::optional<ServerTrackingSettings>> read_settings_answer(std::string_view body) {
  auto document = json::parse_document(body);
  if (!document) return std::unexpected(std::move(document.error()));
  auto record = json::read_record(*document, document->root, response_shape());
  if (!record) return std::unexpected(std::move(record.error()));
  return read_server_settings(*document, *record->at(0));
}

std::string tracking_pause_body(bool paused) {
  return paused ? R"({"tracking":{"paused":true}})" : R"({"tracking":{"paused":false}})";
}

std::string event_batch_body(const std::vector<std::string>& events) {
  std::size_t size = 13;
  for (const std::string& event : events) size += event.size() + 1;
  std::string body;
  body.reserve(size);
  body += R"({"events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) body += ',';
    body += events[i];
  }
  body += "]}";
  return body;
}

json::Result<EventBatchResponse> read_event_batch_response(std::string_view body) {
  auto document = json::parse_document(body);
  if (!document) return std::unexpected(std::move(document.error()));
  auto record = json::read_record(*document, document->root, batch_response_shape());
  if (!record) return std::unexpected(std::move(record.error()));
  auto server_time = record->get<std::string>(0);
  if (!server_time) return std::unexpected(std::move(server_time.error()));
  auto results = read_event_results(*document, *record->at(1));
  if (!results) return std::unexpected(std::move(results.error()));
  return EventBatchResponse{std::move(*server_time), std::move(*results)};
}

}  // namespace uvy::app
