#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/events/event.hpp"
#include "core/json/reader.hpp"

namespace uvy {

// One event as it is uploaded.
struct UploadEvent {
  std::string id;
  // RFC 3339 UTC text with milliseconds.
  std::string started_at;
  std::int64_t duration_ms = 0;
  EventData data;
};

// Appends {"id","started_at","duration_ms","source","data"}, the payload's keys in declaration
// order and absent optional values as null.
void write_upload_event_json(const UploadEvent& event, std::string& out);

// The same text straight from a stored row (id, start text, duration, kind name and payload
// text), without decoding the payload: done only when the payload is exactly as
// encode_event_data writes it and its strings need no escapes, so that the output is what
// write_upload_event_json gives for the decoded row. False when it was not done; `out` is then
// as it was.
bool write_upload_event_json_stored(std::string_view id, std::string_view started_at,
                                    std::int64_t duration_ms, std::string_view kind_name,
                                    std::string_view stored, std::string& out);

// The payload alone, as kept in the outbox's data column: keys in byte order of their names,
// absent optional values as null, no kind (the kind has its own column).
void encode_event_data(const EventData& data, std::string& out);
std::string encode_event_data(const EventData& data);

// Reads a stored payload back for its kind name. Refuses unknown, duplicate and missing fields
// and values of the wrong type; also takes the payload as an array of its fields in declaration
// order. The validation limits are not applied again.
json::Result<EventData> read_event_data(std::string_view kind_name, std::string_view text);

}  // namespace uvy
