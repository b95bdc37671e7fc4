#include "app/meeting/meeting_upload.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "app/meeting/meeting_queue.hpp"
#include "host/errors/ipc_error.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/random.hpp"

namespace uvy::app {

namespace {

using Sql = MeetingStore::Sql;
using host::HttpMethod;

constexpr std::string_view kLinesOpen = R"({"lines":[)";
constexpr std::string_view kLinesClose = "]}";

std::string meeting_path(std::string_view meeting_id) {
  std::string path = "/v1/meetings/";
  path += meeting_id;
  return path;
}

}  // namespace

// Requests

bool MeetingRequestBuilder::add(std::int64_t seq, std::string_view meeting_id,
                                std::string_view kind, std::string_view key,
                                std::optional<std::string_view> body) {
  if (closed_) return false;
  MeetingRequest& r = request_;
  if (r.seqs.empty()) {
    r.seqs.push_back(seq);
    r.meeting_id = meeting_id;
    r.path = meeting_path(meeting_id);
    if (kind == "line") {
      lines_ = true;
      r.method = HttpMethod::Post;
      r.path += "/lines";
      std::string joined(kLinesOpen);
      if (body) {
        r.row_bodies.emplace_back(std::in_place, joined.size(), body->size());
        joined += *body;
      } else {
        r.row_bodies.emplace_back();
      }
      r.body = std::move(joined);
      return true;
    }
    closed_ = true;
    if (kind == "note") {
      r.path += "/note";
    } else if (kind == "mark") {
      r.path += "/marks/";
      r.path += key;
      if (!body) r.method = HttpMethod::Delete;
    }
    if (body) {
      r.row_bodies.emplace_back(std::in_place, 0, body->size());
      r.body = std::string(*body);
    } else {
      r.row_bodies.emplace_back();
    }
    return true;
  }
  // Joined while the body so far, the ",", this line and the closing "]}" fit in the limit.
  if (!lines_ || !body || kind != "line" || meeting_id != r.meeting_id ||
      r.seqs.size() >= max_lines_ ||
      r.body->size() + 1 + body->size() + kLinesClose.size() > kMeetingLinesBodyLimit) {
    closed_ = true;
    return false;
  }
  r.seqs.push_back(seq);
  *r.body += ',';
  r.row_bodies.emplace_back(std::in_place, r.body->size(), body->size());
  *r.body += *body;
  return true;
}

MeetingRequest MeetingRequestBuilder::finish() {
  if (lines_) *request_.body += kLinesClose;
  closed_ = true;
  return std::move(request_);
}

std::optional<MeetingRequest> meeting_request_from_rows(std::span<const MeetingOpRow> rows) {
  MeetingRequestBuilder builder;
  for (const MeetingOpRow& row : rows) {
    std::optional<std::string_view> body;
    if (row.body) body = *row.body;
    if (!builder.add(row.seq, row.meeting_id, row.kind, row.key, body)) break;
  }
  if (builder.empty()) return std::nullopt;
  return builder.finish();
}

MeetingAnswerClass classify_meeting_answer(std::uint16_t status,
                                           std::optional<std::string_view> error) {
  if (status >= 200 && status <= 299) return MeetingAnswerClass::Sent;
  if (status == 401) return MeetingAnswerClass::Refresh;
  if (status == 403 && error == "capture_off") return MeetingAnswerClass::GoneCaptureOff;
  if (status == 404) return MeetingAnswerClass::GoneDeleted;
  if (status == 409 && error == "meeting_deleted") return MeetingAnswerClass::GoneDeleted;
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
    return MeetingAnswerClass::Retry;
  }
  return MeetingAnswerClass::Dropped;
}

std::uint64_t meeting_backoff_delay_ms(std::uint32_t failures, double fraction) {
  // Shifted in 64 bits: 5000 << 30 does not fit in 32.
  const std::uint64_t shift = std::min<std::uint32_t>(failures, 30);
  const std::uint64_t base = std::min<std::uint64_t>(std::uint64_t{5000} << shift, 300000);
  if (!(fraction >= 0)) fraction = 0;
  if (fraction >= 1) fraction = std::nextafter(1.0, 0.0);
  const double half = static_cast<double>(base) / 2;
  const auto delay = static_cast<std::uint64_t>(std::floor(half + fraction * half));
  return std::min(delay, base - 1);
}

// One pass

namespace {

std::optional<MeetingRequest> next_request(MeetingCapture& capture, const std::string& user,
                                           std::size_t max_lines) {
  auto store = capture.store.lock();
  if (!store) return std::nullopt;
  auto owner = meeting_store_owner(**store);
  if (!owner || !*owner || **owner != user) return std::nullopt;
  auto statement = (*store)->statement(Sql::ReadBatch);
  if (!statement) return std::nullopt;
  sqlite::Statement& s = **statement;
  StatementReset reset{&s};
  if (!bind_all(s, user, kMeetingBatchRows)) return std::nullopt;
  // Rows are read only as far as the request reaches; the batch limit bounds the walk.
  MeetingRequestBuilder builder(max_lines);
  for (;;) {
    auto row = s.step();
    if (!row) return std::nullopt;
    if (!*row) break;
    std::optional<std::string_view> body;
    if (!s.column_is_null(4)) body = s.column_text(4);
    if (!builder.add(s.column_int64(0), s.column_text(1), s.column_text(2), s.column_text(3),
                     body)) {
      break;
    }
  }
  if (builder.empty()) return std::nullopt;
  return builder.finish();
}

// Deletes the request's rows that still hold the body that was sent. Lines are deleted by seq
// and owner alone: a line's body cannot change while it waits.
MeetingStoreResult<void> delete_sent(MeetingStore& store, const MeetingRequest& request,
                                     const std::string& user) {
  auto tx = store.begin_deferred();
  if (!tx) return std::unexpected(MeetingStoreError::from_sql(tx.error()));
  const bool lines = request.method == HttpMethod::Post;
  auto statement = store.statement(lines ? Sql::DeleteSentLine : Sql::DeleteSent);
  if (!statement) return std::unexpected(MeetingStoreError::from_sql(statement.error()));
  sqlite::Statement& s = **statement;
  // The owner and the request's body outlive the runs; the statement keeps its bindings from
  // one run to the next, so only the seq (and a row's own body) change.
  sqlite::Result<void> done = s.bind_borrowed(2, user);
  if (!done) return std::unexpected(MeetingStoreError::from_sql(done.error()));
  std::int64_t deleted = 0;
  for (std::size_t i = 0; i < request.seqs.size(); ++i) {
    done = s.bind(1, request.seqs[i]);
    if (done && !lines) {
      if (const auto& span = request.row_bodies[i]) {
        done =
            s.bind_borrowed(3, std::string_view(*request.body).substr(span->first, span->second));
      } else {
        done = s.bind(3, std::nullopt);
      }
    }
    if (done) done = s.run();
    if (!done) return std::unexpected(MeetingStoreError::from_sql(done.error()));
    deleted += store.changes();
  }
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(MeetingStoreError::from_sql(committed.error()));
  }
  store.move_pending(user, -deleted);
  return {};
}

MeetingStoreResult<void> delete_meeting(MeetingStore& store, const std::string& meeting_id,
                                        const std::string& user) {
  auto statement = store.statement(Sql::DeleteMeeting);
  if (!statement) return std::unexpected(MeetingStoreError::from_sql(statement.error()));
  auto done = bind_all(**statement, meeting_id, user);
  if (done) done = (*statement)->run();
  if (!done) return std::unexpected(MeetingStoreError::from_sql(done.error()));
  store.move_pending(user, -store.changes());
  return {};
}

void publish(host::EventSink& events, MeetingCapture& capture, const std::string& user, bool failed,
             std::optional<UploadGone> gone) {
  MeetingUploadStatus status;
  if (auto store = capture.store.lock()) {
    auto count = meeting_ops_pending_count(**store, user);
    if (count && *count > 0) status.waiting = static_cast<std::uint64_t>(*count);
  }
  status.offline = failed;
  status.gone = std::move(gone);
  if (auto upload = capture.upload.lock()) **upload = status;
  events.emit_to(kMeetingWindowLabel, kMeetingUploadEvent, meeting_upload_status_to_json(status));
}

// The rows belong to `user`: sent only under a session of that account. Right after a switch the
// session may already be another account's while the store still holds the earlier one's rows.
boost::asio::awaitable<std::optional<SessionReply>> send_as_owner(const AppApiClient& api,
                                                                  const MeetingRequest& request,
                                                                  const std::string& user) {
  std::optional<AccessGrant> grant = co_await api.token_source().fresh_access_token();
  if (!grant || grant->user_id != user) co_return std::nullopt;
  auto reply = co_await api_send(api, request.method, request.path, grant->access_token,
                                 request.body, kMeetingRequestTimeoutMs);
  if (!reply) co_return std::nullopt;
  co_return SessionReply{std::move(*reply), std::move(*grant)};
}

// The rows' fate after an answer; Failed ends the pass.
enum class Step : std::uint8_t { Next, Failed };

Step apply_delete(MeetingStoreResult<void> deleted) {
  if (deleted) return Step::Next;
  log::error(kMeetingLogTarget, "{}", meeting_store_error_display(deleted.error()));
  return Step::Failed;
}

}  // namespace

boost::asio::awaitable<MeetingPassEnd> meeting_upload_pass(host::EventSink& events,
                                                           const AppApiClient& api,
                                                           MeetingCapture& capture) {
  std::string user;
  {
    auto owner = capture.owner.lock();
    if (!owner || !**owner) co_return MeetingPassEnd::SignedOut;
    user = ***owner;
  }
  std::optional<UploadGone> gone;
  bool refreshed = false;
  bool failed = false;
  // Halved by a 413 on joined lines and doubled back after each success, as the event upload
  // does with its batches, so that a body the service finds too large is not dropped whole.
  std::size_t max_lines = kMeetingLinesPerRequest;
  for (;;) {
    std::optional<MeetingRequest> request = next_request(capture, user, max_lines);
    if (!request) break;
    // The pass writes nothing until the answer is in: the log is copied meanwhile.
    if (auto store = capture.store.lock()) (*store)->conn().checkpoint_in_background();
    auto sent = co_await send_as_owner(api, *request, user);
    if (!sent) {
      failed = true;
      break;
    }
    std::optional<std::string> error_text;
    const std::uint16_t status = sent->reply.status;
    // Only these two statuses read the error text.
    if (status == 403 || status == 409) {
      if (auto body = host::error_body_from_json(sent->reply.body)) error_text = body->error;
    }
    const MeetingAnswerClass answer = classify_meeting_answer(status, error_text);
    const bool lines = request->method == HttpMethod::Post;
    if (lines && status == 413 && request->seqs.size() > 1) {
      max_lines = request->seqs.size() < 3 ? 1 : request->seqs.size() / 2;
      continue;
    }
    if (lines && answer == MeetingAnswerClass::Sent) {
      max_lines = std::min(max_lines * 2, kMeetingLinesPerRequest);
    }
    if (lines && answer == MeetingAnswerClass::Dropped) {
      log::warn(kMeetingLogTarget,
                "{} caption line(s) of meeting {} dropped: the server answered {}",
                request->seqs.size(), request->meeting_id, status);
    }
    if (answer == MeetingAnswerClass::Retry) {
      failed = true;
      break;
    }
    if (answer == MeetingAnswerClass::Refresh) {
      if (refreshed) {
        failed = true;
        break;
      }
      refreshed = true;
      const bool fresh =
          co_await api.token_source().refresh_rejected_token(std::move(sent->grant.access_token));
      if (!fresh) {
        failed = true;
        break;
      }
      continue;
    }
    Step step = Step::Next;
    if (answer == MeetingAnswerClass::Sent || answer == MeetingAnswerClass::Dropped) {
      if (auto store = capture.store.lock())
        step = apply_delete(delete_sent(**store, *request, user));
    } else {
      gone = UploadGone{request->meeting_id, answer == MeetingAnswerClass::GoneCaptureOff
                                                 ? UploadGone::Why::CaptureOff
                                                 : UploadGone::Why::Deleted};
      if (auto store = capture.store.lock()) {
        step = apply_delete(delete_meeting(**store, request->meeting_id, user));
      }
    }
    if (step == Step::Failed) {
      failed = true;
      break;
    }
  }
  publish(events, capture, user, failed, std::move(gone));
  co_return failed ? MeetingPassEnd::Failed : MeetingPassEnd::Idle;
}

// The loop

namespace {

std::function<double()> seeded_fraction() {
  std::array<std::uint8_t, 8> seed_bytes{};
  std::uint64_t seed = 0;
  if (runtime::system_random_bytes(seed_bytes)) {
    for (const auto b : seed_bytes) seed = (seed << 8) | b;
  } else {
    seed = static_cast<std::uint64_t>(runtime::system_now_ms());
  }
  auto generator = std::make_shared<std::mt19937_64>(seed);
  return [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); };
}

}  // namespace

boost::asio::awaitable<void> meeting_upload_loop(std::shared_ptr<host::EventSink> events,
                                                 std::shared_ptr<AppApiClient> api,
                                                 std::shared_ptr<MeetingCapture> capture,
                                                 MeetingUploadOptions options) {
  if (!options.random_fraction) options.random_fraction = seeded_fraction();
  std::uint32_t failures = 0;
  std::optional<std::int64_t> retry_at;
  for (;;) {
    const std::int64_t now = options.clock();
    if (retry_at && *retry_at > now) {
      const auto wait = std::chrono::milliseconds(*retry_at - now);
      co_await capture->upload_wake.wait_for(*options.sleeper, wait);
    } else if (!retry_at) {
      co_await capture->upload_wake.wait();
    }
    // A retry whose time has already passed (the wall clock jumped ahead) runs at once.
    // A fault inside one pass must not end the meeting uploads for the rest of the run: it is
    // logged and counts as a failed pass.
    MeetingPassEnd end = MeetingPassEnd::Failed;
    try {
      end = co_await meeting_upload_pass(*events, *api, *capture);
    } catch (const std::exception& error) {
      log::error(kMeetingLogTarget, "the meeting upload pass failed: {}", error.what());
    }
    if (end != MeetingPassEnd::Failed) {
      failures = 0;
      retry_at.reset();
      continue;
    }
    const std::uint64_t delay = meeting_backoff_delay_ms(failures, options.random_fraction());
    if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
    retry_at = options.clock() + static_cast<std::int64_t>(delay);
  }
}

}  // namespace uvy::app
