#include "core/outbox/outbox_upload.hpp"

#include <fmt/format.h>

#include <array>

namespace uvy {
namespace {

constexpr std::array<std::string_view, 3> kStatusNames = {"created", "duplicate", "rejected"};

constexpr std::array<json::Field, 3> kStoredFields = {{{"status"}, {"id"}, {"seq"}}};
constexpr std::array<json::Field, 3> kRejectedFields = {
    {{"status"}, {"id", json::FieldRule::Optional}, {"error"}}};

json::Result<EventRejectReason> read_reject_reason(const json::Value& value) {
  if (value.is_string()) {
    return event_reject_reason_from_text(value.get_ref<const std::string&>());
  }
  if (value.is_number_unsigned()) {
    const std::uint64_t index = value.get<std::uint64_t>();
    return index < 4 ? static_cast<EventRejectReason>(index) : EventRejectReason::Unknown;
  }
  return std::unexpected(json::invalid_type(value, "a reject reason"));
}

}  // namespace

sqlite::Result<void> outbox_each_pending(sqlite::Connection& conn, std::int64_t limit,
                                         const std::function<bool(const PendingEventView&)>& each) {
  auto stmt = conn.prepare(kOutboxSelectPending);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind(1, limit); !r) return std::unexpected(std::move(r.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    const PendingEventView view{stmt->column_int64(0), stmt->column_text(1),  stmt->column_text(2),
                                stmt->column_int64(3), stmt->column_int64(4), stmt->column_text(5)};
    if (!each(view)) return {};
  }
}

sqlite::Result<std::vector<PendingEvent>> outbox_read_pending(sqlite::Connection& conn,
                                                              std::int64_t limit) {
  std::vector<PendingEvent> rows;
  auto read = outbox_each_pending(conn, limit, [&](const PendingEventView& row) {
    rows.push_back(PendingEvent{row.seq, std::string(row.id), std::string(row.source),
                                row.started_at_ms, row.duration_ms, std::string(row.data)});
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

sqlite::Result<bool> outbox_delete_pending(sqlite::Connection& conn, std::int64_t seq) {
  auto stmt = conn.prepare(kOutboxDeletePending);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind(1, seq); !r) return std::unexpected(std::move(r.error()));
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
  return conn.changes() > 0;
}

sqlite::Result<std::int64_t> outbox_purge_uploaded(sqlite::Connection& conn,
                                                   std::int64_t before_ms) {
  auto stmt = conn.prepare(kOutboxPurgeUploaded);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind(1, before_ms); !r) return std::unexpected(std::move(r.error()));
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
  return conn.changes();
}

json::Result<EventItemStatus> read_event_item_status(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a result status"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (text == kStatusNames[i]) return static_cast<EventItemStatus>(i);
  }
  return std::unexpected(json::unknown_variant(text, kStatusNames));
}

json::Result<EventItemResult> read_event_item_result(const json::Document& document,
                                                     const json::Value& value) {
  // The tag first, wherever it stands; then the variant's own fields.
  const json::Value* tag = nullptr;
  if (value.is_array() && !value.empty()) {
    tag = &value[0];
  } else if (value.is_object()) {
    const auto found = value.find("status");
    if (found == value.end()) return std::unexpected(json::missing_field("status"));
    tag = &*found;
  } else {
    return std::unexpected(json::invalid_type(value, "an event result"));
  }
  auto status = read_event_item_status(*tag);
  if (!status) return std::unexpected(std::move(status.error()));

  if (*status == EventItemStatus::Rejected) {
    const json::RecordShape shape{"Rejected", kRejectedFields, json::UnknownFields::Ignore};
    auto record = json::read_record(document, value, shape);
    if (!record) return std::unexpected(std::move(record.error()));
    auto id = record->get<std::optional<std::string>>(1);
    if (!id) return std::unexpected(std::move(id.error()));
    auto reason = read_reject_reason(*record->at(2));
    if (!reason) return std::unexpected(std::move(reason.error()));
    return EventRejected{std::move(*id), *reason};
  }
  const json::RecordShape shape{*status == EventItemStatus::Created ? "Created" : "Duplicate",
                                kStoredFields, json::UnknownFields::Ignore};
  auto record = json::read_record(document, value, shape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto id = record->get<std::string>(1);
  if (!id) return std::unexpected(std::move(id.error()));
  auto seq = record->get<std::string>(2);
  if (!seq) return std::unexpected(std::move(seq.error()));
  if (*status == EventItemStatus::Created) return EventCreated{std::move(*id), std::move(*seq)};
  return EventDuplicate{std::move(*id), std::move(*seq)};
}

json::Result<std::vector<EventItemResult>> read_event_results(const json::Document& document,
                                                              const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<EventItemResult> results;
  results.reserve(value.size());
  for (const json::Value& item : value) {
    auto result = read_event_item_result(document, item);
    if (!result) return std::unexpected(std::move(result.error()));
    results.push_back(std::move(*result));
  }
  return results;
}

}  // namespace uvy
