#include "app/meeting/meeting_queue.hpp"

#include "core/json/writer.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::app {

namespace {

using Sql = MeetingStore::Sql;

// Ids are UUID text, so lower-casing ASCII is enough.
void lower_ascii(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

MeetingStoreResult<void> run_upsert(MeetingStore& store, std::string_view owner,
                                    std::string_view meeting_id, std::string_view kind,
                                    std::string_view key, const std::optional<std::string>& body) {
  auto statement = store.statement(Sql::QueueUpsert);
  if (!statement) return std::unexpected(MeetingStoreError::from_sql(statement.error()));
  sqlite::Statement& s = **statement;
  sqlite::Result<void> done = bind_all(s, owner, meeting_id, kind, key, body);
  if (done) done = s.run();
  if (!done) return std::unexpected(MeetingStoreError::from_sql(done.error()));
  return {};
}

// Lines count the rows they added into `added`; -1 after an upsert, which may have only replaced
// a body.
MeetingStoreResult<void> write_op(MeetingStore& store, std::string_view owner, const MeetingOp& op,
                                  std::int64_t& added) {
  added = 0;
  if (const auto* lines = std::get_if<MeetingOp::Lines>(&op.value)) {
    if (!is_uuid_text(lines->meeting_id) || any_line_invalid(lines->lines)) {
      return std::unexpected(MeetingStoreError::invalid("a line"));
    }
    if (lines->lines.empty()) return {};
    auto statement = store.statement(Sql::QueueLine);
    if (!statement) return std::unexpected(MeetingStoreError::from_sql(statement.error()));
    sqlite::Statement& s = **statement;
    auto fixed = bind_all(s, owner, lines->meeting_id);
    if (!fixed) return std::unexpected(MeetingStoreError::from_sql(fixed.error()));
    // The id and body are bound without a copy; both outlive each run, and every use of the
    // statement binds them anew.
    std::string id;
    for (const LineIn& line : lines->lines) {
      lower_ascii(line.id, id);
      auto done = s.bind_borrowed(3, id);
      if (done) done = s.bind_borrowed(4, line.body);
      if (done) done = s.run();
      if (!done) return std::unexpected(MeetingStoreError::from_sql(done.error()));
      added += store.changes();
    }
    return {};
  }
  if (const auto* mark = std::get_if<MeetingOp::Mark>(&op.value)) {
    if (!is_uuid_text(mark->meeting_id) || !is_uuid_text(mark->mark_id) ||
        (mark->body && !is_json_object_text(*mark->body))) {
      return std::unexpected(MeetingStoreError::invalid("a mark"));
    }
    added = -1;
    return run_upsert(store, owner, mark->meeting_id, "mark", mark->mark_id, mark->body);
  }
  const bool is_note = std::holds_alternative<MeetingOp::Note>(op.value);
  const std::string& meeting_id = is_note ? std::get<MeetingOp::Note>(op.value).meeting_id
                                          : std::get<MeetingOp::Meeting>(op.value).meeting_id;
  const std::string& body = is_note ? std::get<MeetingOp::Note>(op.value).body
                                    : std::get<MeetingOp::Meeting>(op.value).body;
  if (!is_uuid_text(meeting_id) || !is_json_object_text(body)) {
    return std::unexpected(MeetingStoreError::invalid("a meeting write"));
  }
  added = -1;
  return run_upsert(store, owner, meeting_id, is_note ? "note" : "meeting", meeting_id,
                    std::optional<std::string>(body));
}

}  // namespace

std::string_view meeting_queue_error_code(MeetingQueueError error) {
  switch (error) {
    case MeetingQueueError::SignedOut:
      return "signed_out";
    case MeetingQueueError::Invalid:
      return "invalid";
    case MeetingQueueError::OutboxUnavailable:
      return "outbox_unavailable";
  }
  return "outbox_unavailable";
}

std::expected<std::uint64_t, MeetingQueueError> meeting_queue(MeetingCapture& capture,
                                                              const MeetingOp& op) {
  std::string user;
  {
    auto owner = capture.owner.lock();
    if (!owner || !**owner) return std::unexpected(MeetingQueueError::SignedOut);
    user = ***owner;
  }
  std::uint64_t waiting = 0;
  {
    auto store = capture.store.lock();
    if (!store) return std::unexpected(MeetingQueueError::OutboxUnavailable);
    auto stored = meeting_store_owner(**store);
    if (!stored) return std::unexpected(MeetingQueueError::OutboxUnavailable);
    if (!*stored || **stored != user) return std::unexpected(MeetingQueueError::SignedOut);
    auto tx = (*store)->begin_deferred();
    if (!tx) return std::unexpected(MeetingQueueError::OutboxUnavailable);
    std::int64_t added = 0;
    if (auto written = write_op(**store, user, op, added); !written) {
      return std::unexpected(written.error().kind == MeetingStoreError::Kind::Invalid
                                 ? MeetingQueueError::Invalid
                                 : MeetingQueueError::OutboxUnavailable);
    }
    if (!tx->commit()) return std::unexpected(MeetingQueueError::OutboxUnavailable);
    if (added >= 0) {
      (*store)->move_pending(user, added);
    } else {
      (*store)->forget_pending();
    }
    auto count = meeting_ops_pending_count(**store, user);
    waiting = count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
  }
  capture.upload_wake.raise();
  return waiting;
}

std::string meeting_queue_answer(std::uint64_t waiting) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_u64(object.key("waiting"), waiting);
  object.end();
  return out;
}

void meeting_store_claim(runtime::Guarded<MeetingStore>& guarded, std::string_view user_id) {
  auto store = guarded.lock();
  if (!store) return;
  auto claimed = [&]() -> MeetingStoreResult<std::int64_t> {
    (*store)->forget_pending();
    auto tx = (*store)->begin_deferred();
    if (!tx) return std::unexpected(MeetingStoreError::from_sql(tx.error()));
    auto drop = (*store)->statement(Sql::DropOthers);
    if (!drop) return std::unexpected(MeetingStoreError::from_sql(drop.error()));
    auto dropped = (*drop)->bind(1, user_id);
    if (dropped) dropped = (*drop)->run();
    if (!dropped) return std::unexpected(MeetingStoreError::from_sql(dropped.error()));
    const std::int64_t deleted = (*store)->changes();
    auto set = (*store)->statement(Sql::SetOwner);
    if (!set) return std::unexpected(MeetingStoreError::from_sql(set.error()));
    auto owned = (*set)->bind(1, user_id);
    if (owned) owned = (*set)->run();
    if (!owned) return std::unexpected(MeetingStoreError::from_sql(owned.error()));
    if (auto committed = tx->commit(); !committed) {
      return std::unexpected(MeetingStoreError::from_sql(committed.error()));
    }
    return deleted;
  }();
  if (!claimed) {
    log::error(kMeetingLogTarget, "{}", meeting_store_error_display(claimed.error()));
  } else if (*claimed > 0) {
    log::warn(kMeetingLogTarget, "another account's meeting writes deleted at sign-in: {}",
              *claimed);
  }
}

void meeting_account_changed(MeetingCapture& capture, const std::optional<std::string>& user_id) {
  if (user_id) meeting_store_claim(capture.store, *user_id);
  if (auto owner = capture.owner.lock()) **owner = user_id;
  capture.captions.send(captions_msg::SignedIn{user_id.has_value()});
  capture.upload_wake.raise();
}

}  // namespace uvy::app
