#include "app/upload/upload_wire.hpp"

#include <array>
#include <optional>

#include "core/outbox/outbox_upload.hpp"
#include "core/text/utf.hpp"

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

// The batch answer in the plain shape services write: {"server_time": text, "results": [...]}
// in that order, each result an object of "status", "id", "seq" or "error" (each at most once)
// whose values are texts without escapes, "id" also null. Anything else, and anything the
// document reader would refuse, gives none, and the document reader decides. What it gives is
// what the document reader gives for the same body.
class PlainAnswerScan {
 public:
  explicit PlainAnswerScan(std::string_view text) : text_(text) {}

  std::optional<EventBatchResponse> answer() {
    blanks();
    if (!punct('{') || !key_is("server_time") || !punct(':')) return std::nullopt;
    const auto server_time = string();
    if (!server_time || !punct(',') || !key_is("results") || !punct(':') || !punct('[')) {
      return std::nullopt;
    }
    EventBatchResponse answer{std::string(*server_time), {}};
    if (!punct(']')) {
      do {
        if (!result(answer.results)) return std::nullopt;
      } while (punct(','));
      if (!punct(']')) return std::nullopt;
    }
    if (!punct('}') || pos_ != text_.size()) return std::nullopt;
    return answer;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  // `c` and the blanks after it.
  bool punct(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    blanks();
    return true;
  }

  // A text without escapes, control characters or bytes that are not UTF-8; its content.
  std::optional<std::string_view> string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    const std::size_t from = ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return std::nullopt;
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') break;
      if (byte < 0x20 || byte == '\\') return std::nullopt;
      if (byte < 0x80) {
        ++pos_;
      } else if (!text::decode_utf8(text_, pos_)) {
        return std::nullopt;
      }
    }
    const std::string_view content = text_.substr(from, pos_ - from);
    ++pos_;
    blanks();
    return content;
  }

  bool key_is(std::string_view name) {
    const auto key = string();
    return key && *key == name;
  }

  bool result(std::vector<EventItemResult>& out) {
    enum Key : std::uint8_t { Status, Id, Seq, Error, Keys };
    static constexpr std::array<std::string_view, Keys> kNames = {"status", "id", "seq", "error"};
    std::array<bool, Keys> seen{};
    std::array<std::optional<std::string_view>, Keys> values;  // none: null
    if (!punct('{')) return false;
    do {
      const auto key = string();
      if (!key) return false;
      std::size_t which = 0;
      while (which < Keys && kNames[which] != *key) ++which;
      if (which == Keys || seen[which] || !punct(':')) return false;
      seen[which] = true;
      if (text_.substr(pos_, 4) == "null") {
        pos_ += 4;
        blanks();
      } else {
        values[which] = string();
        if (!values[which]) return false;
      }
    } while (punct(','));
    if (!punct('}') || !values[Status]) return false;

    const std::string_view status = *values[Status];
    if (status == "rejected") {
      if (seen[Seq] || !values[Error]) return false;
      std::optional<std::string> id;
      if (values[Id]) id.emplace(*values[Id]);
      out.emplace_back(EventRejected{std::move(id), event_reject_reason_from_text(*values[Error])});
      return true;
    }
    const bool created = status == "created";
    if ((!created && status != "duplicate") || seen[Error] || !values[Id] || !values[Seq]) {
      return false;
    }
    if (created) {
      out.emplace_back(EventCreated{std::string(*values[Id]), std::string(*values[Seq])});
    } else {
      out.emplace_back(EventDuplicate{std::string(*values[Id]), std::string(*values[Seq])});
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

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
  if (auto plain = PlainAnswerScan(body).answer()) return std::move(*plain);
  return read_event_batch_response_document(body);
}

json::Result<EventBatchResponse> read_event_batch_response_document(std::string_view body) {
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
