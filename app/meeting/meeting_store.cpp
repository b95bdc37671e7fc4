#include "app/meeting/meeting_store.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/json/grammar.hpp"

namespace uvy::app {

namespace {

constexpr std::array<std::string_view, 10> kStatementTexts = {
    kMeetingReadOwner,     kMeetingSetOwner,   kMeetingQueueLine,  kMeetingQueueUpsert,
    kMeetingCountPending,  kMeetingReadBatch,  kMeetingDeleteSent, kMeetingDeleteSentLine,
    kMeetingDeleteMeeting, kMeetingDropOthers,
};

MeetingStoreError sql_error(sqlite::Error error) {
  return MeetingStoreError::from_sql(std::move(error));
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string meeting_store_error_display(const MeetingStoreError& error) {
  switch (error.kind) {
    case MeetingStoreError::Kind::Sql:
      return fmt::format("meeting outbox: {}", sqlite::error_text(error.sql));
    case MeetingStoreError::Kind::SchemaTooNew:
      return "meeting outbox: made by a newer UVY";
    case MeetingStoreError::Kind::NotOwner:
      return "meeting outbox: another account's";
    case MeetingStoreError::Kind::Invalid:
      return fmt::format("meeting outbox: {}", error.label);
  }
  return {};
}

std::string meeting_store_error_debug(const MeetingStoreError& error) {
  switch (error.kind) {
    case MeetingStoreError::Kind::Sql:
      return fmt::format("Sql({})", sqlite::error_debug(error.sql));
    case MeetingStoreError::Kind::SchemaTooNew:
      return "SchemaTooNew";
    case MeetingStoreError::Kind::NotOwner:
      return "NotOwner";
    case MeetingStoreError::Kind::Invalid:
      return fmt::format("Invalid({:?})", error.label);
  }
  return {};
}

sqlite::Result<sqlite::Statement*> MeetingStore::statement(Sql which) {
  const auto index = static_cast<std::size_t>(which);
  auto& slot = statements_[index];
  if (!slot) {
    auto prepared = conn_.prepare(kStatementTexts[index]);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    slot.emplace(std::move(*prepared));
  } else {
    slot->reset();
  }
  return &*slot;
}

MeetingStoreResult<MeetingStore> meeting_store_open(sqlite::Connection conn) {
  if (auto set = sqlite::set_synchronous_normal(conn); !set)
    return std::unexpected(sql_error(set.error()));
  if (auto set = conn.set_busy_timeout(5000); !set) return std::unexpected(sql_error(set.error()));
  // So that the upload pass can have the log copied while a request is out.
  if (auto set = conn.track_checkpoints(); !set) return std::unexpected(sql_error(set.error()));
  std::int64_t version = 0;
  {
    auto read = conn.prepare("PRAGMA user_version");
    if (!read) return std::unexpected(sql_error(std::move(read.error())));
    auto row = read->step();
    if (!row) return std::unexpected(sql_error(std::move(row.error())));
    if (*row) version = read->column_int64(0);
  }
  if (version > kMeetingSchemaVersion) {
    return std::unexpected(MeetingStoreError{MeetingStoreError::Kind::SchemaTooNew, {}, {}});
  }
  auto tx = sqlite::Transaction::begin(conn, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(sql_error(std::move(tx.error())));
  if (version == 0) {
    if (auto made = conn.exec(kMeetingCreateTables); !made) {
      return std::unexpected(sql_error(std::move(made.error())));
    }
    if (auto set = conn.exec("PRAGMA user_version = 1"); !set) {
      return std::unexpected(sql_error(std::move(set.error())));
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(sql_error(std::move(committed.error())));
  }
  return MeetingStore(std::move(conn));
}

MeetingStoreResult<std::optional<std::string>> meeting_store_owner(MeetingStore& store) {
  auto statement = store.statement(MeetingStore::Sql::ReadOwner);
  if (!statement) return std::unexpected(sql_error(std::move(statement.error())));
  StatementReset reset{*statement};
  auto row = (*statement)->step();
  if (!row) return std::unexpected(sql_error(std::move(row.error())));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>((*statement)->column_text(0));
}

MeetingStoreResult<std::int64_t> meeting_ops_pending_count(MeetingStore& store,
                                                           std::string_view owner) {
  if (auto kept = store.kept_pending(owner)) return *kept;
  auto statement = store.statement(MeetingStore::Sql::CountPending);
  if (!statement) return std::unexpected(sql_error(std::move(statement.error())));
  StatementReset reset{*statement};
  if (auto bound = (*statement)->bind(1, owner); !bound) {
    return std::unexpected(sql_error(std::move(bound.error())));
  }
  auto row = (*statement)->step();
  if (!row) return std::unexpected(sql_error(std::move(row.error())));
  const std::int64_t count = *row ? (*statement)->column_int64(0) : 0;
  store.keep_pending(owner, count);
  return count;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    return false;
  }
  // The four groups between the dashes, then the last.
  for (const auto& [from, to] : {std::pair{0, 8}, {9, 13}, {14, 18}, {19, 23}, {24, 36}}) {
    for (int i = from; i < to; ++i) {
      if (!is_hex_digit(text[static_cast<std::size_t>(i)])) return false;
    }
  }
  return true;
}

bool is_json_object_text(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_json_blank(text[start])) ++start;
  return start < text.size() && text[start] == '{' && json::is_valid_json_text(text);
}

bool any_line_invalid(const std::vector<LineIn>& lines) {
  for (const LineIn& line : lines) {
    if (!is_uuid_text(line.id) || !is_json_object_text(line.body)) return true;
  }
  return false;
}

// MeetingOp readers

namespace {

constexpr std::array<std::string_view, 4> kOpTags = {"meeting", "lines", "mark", "note"};

constexpr std::array<json::Field, 2> kMeetingFields = {json::Field{"meeting_id"},
                                                       json::Field{"body"}};
constexpr std::array<json::Field, 2> kLinesFields = {json::Field{"meeting_id"},
                                                     json::Field{"lines"}};
constexpr std::array<json::Field, 3> kMarkFields = {json::Field{"meeting_id"},
                                                    json::Field{"mark_id"},
                                                    json::Field{"body", json::FieldRule::Optional}};
constexpr std::array<json::Field, 2> kNoteFields = {json::Field{"meeting_id"}, json::Field{"body"}};
constexpr json::RecordShape kMeetingShape{"Meeting", kMeetingFields, json::UnknownFields::Ignore};
constexpr json::RecordShape kLinesShape{"Lines", kLinesFields, json::UnknownFields::Ignore};
constexpr json::RecordShape kMarkShape{"Mark", kMarkFields, json::UnknownFields::Ignore};
constexpr json::RecordShape kNoteShape{"Note", kNoteFields, json::UnknownFields::Ignore};

constexpr std::array<json::Field, 2> kLineFields = {json::Field{"id"}, json::Field{"body"}};
constexpr json::RecordShape kLineShape{"LineIn", kLineFields, json::UnknownFields::Ignore};

// The variant's fields: by key from the object, or the array's elements after the tag, where
// every position must be there (an optional field may hold null).
json::Result<json::Record> variant_record(const json::Value& op, const json::RecordShape& shape,
                                          const json::RepeatedKeys* repeated) {
  if (!op.is_array()) return json::read_record(repeated, op, shape);
  const auto& items = op.get_ref<const json::Value::array_t&>();
  const std::size_t wanted = shape.fields.size() + 1;
  if (items.size() != wanted) {
    return std::unexpected(json::JsonError{
        json::JsonErrorKind::InvalidLength,
        fmt::format("invalid length {}, expected tuple variant MeetingOp::{} with {} elements",
                    items.size(), shape.name, wanted)});
  }
  std::vector<const json::Value*> values;
  values.reserve(shape.fields.size());
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    const json::Value& item = items[i + 1];
    const bool absent = shape.fields[i].rule == json::FieldRule::Optional && item.is_null();
    values.push_back(absent ? nullptr : &item);
  }
  return json::Record(shape, std::move(values));
}

json::Result<std::string> text_at(const json::Record& record, std::size_t index) {
  return record.get<std::string>(index);
}

json::Result<MeetingOp> read_variant(std::size_t tag, const json::Value& op,
                                     const json::RepeatedKeys* repeated) {
  switch (tag) {
    case 0: {
      auto record = variant_record(op, kMeetingShape, repeated);
      if (!record) return std::unexpected(std::move(record.error()));
      auto id = text_at(*record, 0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto body = text_at(*record, 1);
      if (!body) return std::unexpected(std::move(body.error()));
      return MeetingOp{MeetingOp::Meeting{std::move(*id), std::move(*body)}};
    }
    case 1: {
      auto record = variant_record(op, kLinesShape, repeated);
      if (!record) return std::unexpected(std::move(record.error()));
      auto id = text_at(*record, 0);
      if (!id) return std::unexpected(std::move(id.error()));
      const json::Value& list = *record->at(1);
      if (!list.is_array()) return std::unexpected(json::invalid_type(list, "a sequence"));
      MeetingOp::Lines lines{std::move(*id), {}};
      lines.lines.reserve(list.size());
      for (const json::Value& item : list) {
        auto line = line_in_from_json(item, repeated);
        if (!line) return std::unexpected(std::move(line.error()));
        lines.lines.push_back(std::move(*line));
      }
      return MeetingOp{std::move(lines)};
    }
    case 2: {
      auto record = variant_record(op, kMarkShape, repeated);
      if (!record) return std::unexpected(std::move(record.error()));
      auto id = text_at(*record, 0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto mark = text_at(*record, 1);
      if (!mark) return std::unexpected(std::move(mark.error()));
      auto body = record->get<std::optional<std::string>>(2);
      if (!body) return std::unexpected(std::move(body.error()));
      return MeetingOp{MeetingOp::Mark{std::move(*id), std::move(*mark), std::move(*body)}};
    }
    default: {
      auto record = variant_record(op, kNoteShape, repeated);
      if (!record) return std::unexpected(std::move(record.error()));
      auto id = text_at(*record, 0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto body = text_at(*record, 1);
      if (!body) return std::unexpected(std::move(body.error()));
      return MeetingOp{MeetingOp::Note{std::move(*id), std::move(*body)}};
    }
  }
}

}  // namespace

json::Result<LineIn> line_in_from_json(const json::Value& value,
                                       const json::RepeatedKeys* repeated) {
  auto record = json::read_record(repeated, value, kLineShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto id = text_at(*record, 0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto body = text_at(*record, 1);
  if (!body) return std::unexpected(std::move(body.error()));
  return LineIn{std::move(*id), std::move(*body)};
}

json::Result<MeetingOp> meeting_op_from_json(const json::Value& value,
                                             const json::RepeatedKeys* repeated) {
  const json::Value* tag = nullptr;
  if (value.is_object()) {
    const auto found = value.find("kind");
    if (found == value.end()) return std::unexpected(json::missing_field("kind"));
    tag = &*found;
  } else if (value.is_array()) {
    if (value.empty()) {
      return std::unexpected(json::JsonError{json::JsonErrorKind::InvalidLength,
                                             "invalid length 0, expected enum MeetingOp"});
    }
    tag = &value.front();
  } else {
    return std::unexpected(json::invalid_type(value, "enum MeetingOp"));
  }
  if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "variant identifier"));
  const auto& name = tag->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kOpTags.size(); ++i) {
    if (name == kOpTags[i]) return read_variant(i, value, repeated);
  }
  return std::unexpected(json::unknown_variant(name, kOpTags));
}

}  // namespace uvy::app
