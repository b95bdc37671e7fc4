#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tracking/tracker_status_command.hpp"
#include "app/upload/upload.hpp"
#include "app/upload/upload_wire.hpp"
#include "core/events/event_json.hpp"
#include "core/json/writer.hpp"
#include "core/outbox/outbox_upload.hpp"
#include "core/time/time.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/events.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete; the fake tracker's frame sets
// it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using dev::EventsFault;

// Stands in for the tracker thread: answers PendingPause with what the test set, and notes what
// the upload cycle told it.
struct FakeTracker {
  std::mutex mutex;
  std::optional<bool> pending;
  std::vector<tracker_msg::ServerTracking> server;
  std::vector<bool> synced;

  static boost::asio::awaitable<void> run(std::shared_ptr<FakeTracker> self,
                                          runtime::Receiver<TrackerMessage> messages) {
    for (;;) {
      auto message = co_await messages.receive();
      if (!message) co_return;
      std::lock_guard lock(self->mutex);
      if (auto* ask = std::get_if<tracker_msg::PendingPause>(&*message)) {
        ask->reply.send(self->pending);
      } else if (auto* server = std::get_if<tracker_msg::ServerTracking>(&*message)) {
        self->server.push_back(*server);
      } else if (auto* synced = std::get_if<tracker_msg::PauseSynced>(&*message)) {
        self->synced.push_back(synced->paused);
        self->pending.reset();
      }
    }
  }
};

class RecordingSink final : public host::EventSink {
 public:
  bool emit_all(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + json::to_text(payload));
    return true;
  }
  bool emit_to(std::string_view, std::string_view, const json::Value&) override { return false; }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class UploadLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = dev::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    service = std::move(*started);
    store = dev::install_event_handlers(*service);

    host::ServiceHttpOptions http_options;
    http_options.base_url = service->base_url();
    auto http = host::ServiceHttp::create(http_options);
    ASSERT_TRUE(http.has_value());
    host::SessionStoreOptions session_options;
    session_options.keychain = host::KeychainSlot::memory();
    session_options.service = *http;
    session_options.clock = runtime::system_wall_clock();
    session_options.runtime = &rt;
    session_options.sleeper = rt.sleeper();
    session = host::SessionStore::create(std::move(session_options));
    const dev::DevSession signed_in = service->auth().sign_in("ada@example.test");
    user_id = signed_in.user_id;
    auto tokens = host::auth_tokens_from_json(service->auth().tokens_json(signed_in).dump());
    ASSERT_TRUE(tokens.has_value());
    ASSERT_TRUE(
        rt.block_on(session->session_adopt_tokens(*tokens, runtime::system_now_ms(), std::nullopt))
            .value_or(false));

    auto api_client = AppApiClient::create(
        {.base_url = service->base_url(), .app_version = "1.0.0", .token_source = session});
    ASSERT_TRUE(api_client.has_value());
    api = std::move(*api_client);

    static std::atomic<int> next{0};
    dir = std::filesystem::temp_directory_path() /
          ("uvy-upload-" + std::to_string(getpid()) + "-" + std::to_string(next++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = outbox_open(dir);
    ASSERT_TRUE(opened.has_value());
    outbox = std::make_shared<runtime::Guarded<Outbox>>(std::move(*opened));
    set_owner(user_id);

    auto [sender, receiver] = runtime::channel<TrackerMessage>();
    rt.spawn_detached(FakeTracker::run(tracker, std::move(receiver)));
    context.api = api;
    context.outbox = outbox;
    context.tracker = std::move(sender);
    context.status = make_upload_status();
    context.events = sink;
    context.sleeper = sleeper;
    context.clock = sleeper->wall_clock(runtime::system_now_ms());
  }

  void TearDown() override {
    context.tracker = {};
    std::filesystem::remove_all(dir);
  }

  void set_owner(const std::string& owner) {
    auto locked = outbox->lock();
    auto stmt = (*locked)->conn.prepare(
        "INSERT OR REPLACE INTO outbox_meta (key, value) VALUES ('owner', ?1)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, owner).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }

  // Appends `n` events and returns their ids.
  std::vector<std::string> append(int n, std::string app = "Editor") {
    std::vector<ActivityEvent> events;
    for (int i = 0; i < n; ++i) {
      events.push_back(
          {DesktopWindowData{app, {}, std::nullopt, 1}, 1700000000000 + i * 5000, 5000});
    }
    auto locked = outbox->lock();
    auto ids = outbox_append(**locked, user_id, events);
    EXPECT_TRUE(ids.has_value());
    return ids.value_or(std::vector<std::string>{});
  }

  std::int64_t pending() {
    auto locked = outbox->lock();
    auto rows = outbox_read_pending((*locked)->conn, 1000000);
    return rows ? static_cast<std::int64_t>(rows->size()) : -1;
  }

  CycleOutcome cycle() { return *rt.block_on(upload_cycle(context, state)); }

  std::size_t posts() { return service->requests("POST", "/v1/events").size(); }

  // A confirmation is the cycle's last message and nothing answers it, so the tracker may not
  // have read it yet when the cycle returns: wait (a bounded time) until it has seen `count`.
  std::vector<bool> synced_once_seen(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      {
        std::lock_guard lock(tracker->mutex);
        if (tracker->synced.size() >= count || std::chrono::steady_clock::now() >= until) {
          return tracker->synced;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  runtime::Runtime rt;
  std::unique_ptr<dev::DevService> service;
  std::shared_ptr<dev::DevEvents> store;
  std::shared_ptr<host::SessionStore> session;
  std::string user_id;
  std::shared_ptr<AppApiClient> api;
  std::filesystem::path dir;
  SharedOutbox outbox;
  std::shared_ptr<FakeTracker> tracker = std::make_shared<FakeTracker>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  UploadContext context;
  UploadState state;
};

TEST_F(UploadLoop, BacklogUploadsWholeInBatchesOfFiveHundred) {
  const auto ids = append(600);
  EXPECT_EQ(cycle(), CycleOutcome{});
  const auto sent = service->requests("POST", "/v1/events");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0].body)->at("events").size(), 500u);
  EXPECT_EQ(json::parse(sent[1].body)->at("events").size(), 100u);
  EXPECT_EQ(pending(), 0);
  const auto held = store->stored();
  ASSERT_EQ(held.size(), 600u);
  std::set<std::string> stored_ids;
  for (const auto& event : held) stored_ids.insert(event.id);
  EXPECT_EQ(stored_ids, std::set<std::string>(ids.begin(), ids.end()));
  EXPECT_TRUE(upload_status_snapshot(*context.status).last_upload_at_ms.has_value());
}

TEST_F(UploadLoop, SettingsPullMovesTheChangeTimeOntoTheLocalClock) {
  // The service's clock an hour behind ours: its change time is an hour later on our clock.
  const std::int64_t local_ms = context.clock();
  const std::time_t service_s = static_cast<std::time_t>(local_ms / 1000 - 3600);
  std::tm parts{};
  ::gmtime_r(&service_s, &parts);
  char date[64];
  ASSERT_GT(std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts), 0u);
  service->enqueue(
      "GET", "/v1/me/settings",
      dev::Answer::json(
          200, R"({"settings":{"tracking":{"paused":true,"changed_at":"2026-01-01T00:00:00Z"}}})")
          .with_header("date", date));
  EXPECT_EQ(cycle(), CycleOutcome{});
  std::lock_guard lock(tracker->mutex);
  ASSERT_EQ(tracker->server.size(), 1u);
  EXPECT_TRUE(tracker->server[0].paused);
  // Shifted by the hour and what the date header's whole seconds lose, under a second.
  const std::int64_t instant = *parse_rfc3339_ms("2026-01-01T00:00:00Z");
  ASSERT_TRUE(tracker->server[0].changed_at_ms.has_value());
  EXPECT_GE(*tracker->server[0].changed_at_ms, instant + 3600000);
  EXPECT_LT(*tracker->server[0].changed_at_ms, instant + 3600000 + 2000);
}

TEST_F(UploadLoop, A401ToTheSettingsPullRefreshesAndAsksAgain) {
  service->enqueue("GET", "/v1/me/settings", dev::Answer::error(401, "unauthorized", "No."));
  store->set_tracking(dev::DevEvents::Tracking{false, std::nullopt});
  EXPECT_EQ(cycle(), CycleOutcome{});
  const auto asked = service->requests("GET", "/v1/me/settings");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].bearer_token(), asked[1].bearer_token());
  EXPECT_EQ(service->requests("POST", "/v1/auth/refresh").size(), 1u);
  std::lock_guard lock(tracker->mutex);
  EXPECT_EQ(tracker->server.size(), 1u);
}

TEST_F(UploadLoop, BodiesStayUnderThreeMebibytesBeyondTheirFirstEvent) {
  append(3);
  // Each of the first two rows alone is over half the cap; the third is small.
  {
    auto locked = outbox->lock();
    auto rows = *outbox_read_pending((*locked)->conn, 10);
    auto stmt = (*locked)->conn.prepare("UPDATE outbox_events SET data = ?1 WHERE seq = ?2");
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(stmt->bind(1, R"({"app":")" + std::string(1700000, 'a') +
                                    R"(","domain":null,"monitor":1,"title_keywords":[]})")
                      .has_value());
      ASSERT_TRUE(stmt->bind(2, rows[i].seq).has_value());
      ASSERT_TRUE(stmt->run().has_value());
      stmt->reset();
    }
  }
  EXPECT_EQ(cycle(), CycleOutcome{});
  std::vector<std::size_t> sizes;
  for (const auto& request : service->requests("POST", "/v1/events")) {
    sizes.push_back(json::parse(request.body)->at("events").size());
    EXPECT_LE(request.body.size(), 3145728u + 1700100u);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(pending(), 0);
}

TEST_F(UploadLoop, AnswersThatMarkNothingAreSentAgainAtMostTwoHundredTimes) {
  append(1);
  for (int i = 0; i < 205; ++i) {
    service->enqueue("POST", "/v1/events",
                     dev::Answer::json(200, R"({"server_time":"t","results":[]})"));
  }
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(posts(), 200u);
  EXPECT_EQ(pending(), 1);
}

TEST_F(UploadLoop, AnswersTheCycleCannotUseEndItWithTheirOwnText) {
  // An unreadable 200 is retried later; refusals are dropped with a warning.
  const auto ids = append(2);
  service->enqueue("POST", "/v1/events", dev::Answer::json(200, R"({"results":[]})"));
  EXPECT_EQ(cycle(), (CycleOutcome{true, "unreadable answer"}));
  EXPECT_EQ(pending(), 2);

  state.retry_at.reset();
  log::ScopedCapture capture;
  service->enqueue("POST", "/v1/events",
                   dev::Answer::json(200, R"({"server_time":"t","results":[)"
                                          R"({"status":"rejected","id":")" +
                                              ids[0] +
                                              R"(","error":"too_old"},)"
                                              R"({"status":"rejected","id":")" +
                                              ids[1] + R"(","error":"invalid"}]})"));
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(pending(), 0);
  EXPECT_TRUE(capture->contains("server refused 2 event(s) (dropped, A28)"))
      << ::testing::PrintToString(capture->messages(kUploadLogTarget));
}

TEST_F(UploadLoop, RefreshThatBringsAnotherUserEndsTheCycleQuietly) {
  append(2);
  const dev::DevSession other = service->auth().sign_in("bob@example.test");
  service->enqueue("POST", "/v1/events", dev::Answer::error(401, "unauthorized", "No."));
  service->enqueue("POST", "/v1/auth/refresh",
                   dev::Answer::json(200, service->auth().tokens_json(other).dump()));
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(pending(), 2);
}

TEST_F(UploadLoop, UploadedRowsAreKeptForADay) {
  append(2);
  EXPECT_EQ(cycle(), CycleOutcome{});
  ASSERT_EQ(pending(), 0);
  const auto rows = [&] {
    auto locked = outbox->lock();
    auto count = (*locked)->conn.prepare("SELECT COUNT(*) FROM outbox_events");
    return count && count->step().value_or(false) ? count->column_int64(0) : -1;
  };
  sleeper->advance(std::chrono::hours(23));
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(rows(), 2);
  sleeper->advance(std::chrono::hours(2));
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(rows(), 0);
}

TEST_F(UploadLoop, NullTrackingSendsNothingAndTheCycleGoesOn) {
  store->set_tracking(std::nullopt);
  append(3);
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_TRUE(tracker->server.empty());
  EXPECT_EQ(pending(), 0);
}

TEST_F(UploadLoop, PendingPauseIsPushedAndConfirmed) {
  tracker->pending = true;
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(store->patches(), std::vector<std::string>{R"({"tracking":{"paused":true}})"});
  EXPECT_EQ(synced_once_seen(1), std::vector<bool>{true});

  // A refused push is only logged.
  log::ScopedCapture capture;
  {
    std::lock_guard lock(tracker->mutex);
    tracker->pending = false;
  }
  service->enqueue("PATCH", "/v1/me/settings", dev::Answer::error(500, "x", "x"));
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_TRUE(capture->contains("pause not saved on the server (500)"));
  EXPECT_EQ(synced_once_seen(1), std::vector<bool>{true});
}

TEST_F(UploadLoop, SignedOutEndsTheCycleWithoutARetry) {
  rt.block_on(session->clear_session_with_reason(host::SignedOutReason::SignedOut));
  state.attempts = 3;
  state.retry_at = 42;
  EXPECT_EQ(cycle(), (CycleOutcome{false, "signed out"}));
  EXPECT_EQ(state.attempts, 3u);
  EXPECT_EQ(state.retry_at, 42);
  EXPECT_TRUE(service->requests("GET", "/v1/me/settings").empty());
}

TEST_F(UploadLoop, AnotherAccountsOutboxIsNeitherSentNorPurged) {
  append(2);
  set_owner("someone-else");
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(pending(), 2);
}

TEST_F(UploadLoop, A401RefreshesOnceThenSucceeds) {
  append(2);
  service->enqueue("POST", "/v1/events", dev::Answer::error(401, "unauthorized", "No."));
  EXPECT_EQ(cycle(), CycleOutcome{});
  const auto sent = service->requests("POST", "/v1/events");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].bearer_token(), sent[1].bearer_token());
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(service->requests("POST", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(pending(), 0);

  // A second 401 in one cycle is an answer like any other.
  append(1);
  service->enqueue("POST", "/v1/events", dev::Answer::error(401, "unauthorized", "No."));
  service->enqueue("POST", "/v1/events", dev::Answer::error(401, "unauthorized", "No."));
  const CycleOutcome outcome = cycle();
  EXPECT_EQ(outcome.error, "server answered 401");
  EXPECT_TRUE(outcome.retry_scheduled);
}

TEST_F(UploadLoop, A413HalvesDownToOneEventAndDropsThatEvent) {
  append(4);
  const auto rows = [&] {
    auto locked = outbox->lock();
    return *outbox_read_pending((*locked)->conn, 10);
  }();
  // Larger than one event's body: every batch of two or more is refused, and so is the first
  // event alone, which is made larger than the others.
  const std::size_t one = event_batch_body({std::string(300, 'x')}).size();
  store->set_body_limit(one);
  {
    auto locked = outbox->lock();
    auto stmt = (*locked)->conn.prepare("UPDATE outbox_events SET data = ?1 WHERE seq = ?2");
    ASSERT_TRUE(stmt->bind(1, R"({"app":")" + std::string(400, 'a') +
                                  R"(","domain":null,"monitor":1,"title_keywords":[]})")
                    .has_value());
    ASSERT_TRUE(stmt->bind(2, rows[0].seq).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }
  log::ScopedCapture capture;
  EXPECT_EQ(cycle(), CycleOutcome{});
  std::vector<std::size_t> sizes;
  for (const auto& request : service->requests("POST", "/v1/events")) {
    sizes.push_back(json::parse(request.body)->at("events").size());
  }
  // 4 refused: halved to 2; refused: down to 1; the big one refused alone and dropped; then
  // one, doubled to two (refused), one, and the last one.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 2, 1, 1, 2, 1, 1}));
  const auto messages = capture->messages(kUploadLogTarget);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "an event too large for the server was dropped (413)"),
            1);
  EXPECT_EQ(pending(), 0);
  std::set<std::string> stored;
  for (const auto& event : store->stored()) stored.insert(event.id);
  EXPECT_FALSE(stored.contains(rows[0].id));
  EXPECT_EQ(stored.size(), 3u);
}

TEST_F(UploadLoop, UnreadableRowIsDroppedAndTheOthersGoOn) {
  append(3);
  std::int64_t bad_seq = 0;
  {
    auto locked = outbox->lock();
    auto rows = *outbox_read_pending((*locked)->conn, 10);
    bad_seq = rows[1].seq;
    auto stmt = (*locked)->conn.prepare("UPDATE outbox_events SET data = ?1 WHERE seq = ?2");
    ASSERT_TRUE(stmt->bind(1, R"({"secret":"typed by the user"})").has_value());
    ASSERT_TRUE(stmt->bind(2, bad_seq).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }
  log::ScopedCapture capture;
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(store->stored_count(), 2u);
  bool logged = false;
  for (const auto& line : capture->messages(kUploadLogTarget)) {
    EXPECT_EQ(line.find("typed by the user"), std::string::npos);
    EXPECT_EQ(line.find("secret"), std::string::npos);
    if (line == "an unreadable outbox row was dropped (seq " + std::to_string(bad_seq) +
                    "): an unknown field") {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

// Rows spliced from their stored text, rows decoded because their text is in another readable
// form, and an unreadable row between them: the body is the one the event writer gives for the
// readable rows, joined in seq order.
TEST_F(UploadLoop, BodyIsTheWritersTextForEveryReadableRow) {
  append(2, "Editor \xC3\xA9");
  append(1, "say \"hi\"");
  append(3);
  const std::vector<std::string> stored = {
      R"( {"app":"A","domain":null,"monitor":2,"title_keywords":["k"]})",
      R"(["B",[],"example.com",3])",
      R"({"secret":"typed"})",
  };
  std::vector<PendingEvent> rows;
  {
    auto locked = outbox->lock();
    rows = *outbox_read_pending((*locked)->conn, 10);
    auto stmt = (*locked)->conn.prepare("UPDATE outbox_events SET data = ?1 WHERE seq = ?2");
    for (std::size_t i = 0; i < stored.size(); ++i) {
      rows[3 + i].data = stored[i];
      ASSERT_TRUE(stmt->bind(1, stored[i]).has_value());
      ASSERT_TRUE(stmt->bind(2, rows[3 + i].seq).has_value());
      ASSERT_TRUE(stmt->run().has_value());
      stmt->reset();
    }
  }
  std::vector<std::string> texts;
  for (const PendingEvent& row : rows) {
    auto data = outbox_decode_row(row.source, row.data);
    if (!data) continue;
    std::string text;
    write_upload_event_json(
        UploadEvent{row.id, format_rfc3339_ms(row.started_at_ms), row.duration_ms, *data}, text);
    texts.push_back(std::move(text));
  }
  ASSERT_EQ(texts.size(), 5u);

  EXPECT_EQ(cycle(), CycleOutcome{});
  const auto sent = service->requests("POST", "/v1/events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, event_batch_body(texts));
  EXPECT_EQ(pending(), 0);
}

TEST_F(UploadLoop, FailuresBackOffAndTheStatusShowsThem) {
  append(1);
  store->enqueue_fault(EventsFault::ServerError);
  const std::int64_t before = context.clock();
  CycleOutcome outcome = cycle();
  EXPECT_EQ(outcome, (CycleOutcome{true, "server answered 503"}));
  ASSERT_TRUE(state.retry_at);
  EXPECT_GE(*state.retry_at - before, 2500);
  EXPECT_LE(*state.retry_at - before, 5000 + 100);

  // (A connection dropped before the head is tried again by the HTTP client on a new one.)
  store->enqueue_fault(EventsFault::CutAnswer);
  outcome = cycle();
  EXPECT_EQ(outcome.error, "network error");
  EXPECT_GE(*state.retry_at - before, 5000);
  EXPECT_LE(*state.retry_at - before, 10000 + 100);
  EXPECT_EQ(state.attempts, 2u);

  context.events_timeout_ms = 100;
  store->set_stall(300ms);
  store->enqueue_fault(EventsFault::Stall);
  outcome = cycle();
  EXPECT_EQ(outcome.error, "timed out");
  EXPECT_GE(*state.retry_at - before, 10000);
  EXPECT_LE(*state.retry_at - before, 20000 + 100);
  EXPECT_EQ(state.attempts, 3u);

  // A 200 resets the count.
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(state.attempts, 0u);
  EXPECT_FALSE(state.retry_at);
}

TEST_F(UploadLoop, LoopRunsOnWakeHonoursTheRetryTimeAndEmitsTheStatus) {
  append(1);
  store->enqueue_fault(EventsFault::ServerError);
  context.random = [](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return true;
  };
  auto wake = context.wake;
  wake.raise();  // before the loop first waits: the first cycle runs at once
  rt.spawn_detached(upload_loop(context));
  auto wait_events = [&](std::size_t n) {
    for (int i = 0; i < 400 && sink->events().size() < n; ++i) std::this_thread::sleep_for(5ms);
    return sink->events();
  };
  auto first = wait_events(1);
  ASSERT_EQ(first.size(), 1u);
  const std::int64_t retry = upload_status_snapshot(*context.status).retry_at_ms.value_or(0);
  EXPECT_EQ(
      first[0],
      R"(upload://status {"last_upload_at_ms":null,"last_error":"server answered 503","retry_at_ms":)" +
          std::to_string(retry) + "}");

  // Retry 2500 ms ahead: a wake-up after 1 s runs no cycle.
  ASSERT_TRUE(sleeper->wait_armed(1));
  sleeper->advance(1000ms);
  wake.raise();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(posts(), 1u);
  ASSERT_TRUE(sleeper->wait_armed(1));
  sleeper->advance(1500ms);
  auto second = wait_events(2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(posts(), 2u);
  EXPECT_NE(second[1].find(R"("last_error":null,"retry_at_ms":null)"), std::string::npos);
  EXPECT_EQ(pending(), 0);
  // The wake-up taken during the retry wait left nothing behind: no further cycle runs.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(service->requests("GET", "/v1/me/settings").size(), 2u);
}

// The wall clock steps back by half an hour while a retry waits: the retry time, now half an
// hour ahead on that clock, must not hold uploads for that long.
TEST_F(UploadLoop, AWallClockStepBackDuringTheRetryWaitLeavesTheRetryAtItsDelay) {
  append(1);
  store->enqueue_fault(EventsFault::ServerError);
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  const runtime::WallClock wall = context.clock;
  context.clock = [wall, offset] { return wall() + offset->load(); };
  context.random = [](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return true;
  };
  auto wake = context.wake;
  wake.raise();
  rt.spawn_detached(upload_loop(context));
  const auto within = [](auto ready) {
    for (int i = 0; i < 400 && !ready(); ++i) std::this_thread::sleep_for(5ms);
    return ready();
  };
  ASSERT_TRUE(within([&] { return upload_status_snapshot(*context.status).retry_at_ms; }));
  ASSERT_TRUE(sleeper->wait_armed(1));  // the retry, 2500 ms ahead
  offset->store(-1800000);
  sleeper->advance(1000ms);
  wake.raise();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(posts(), 1u);
  ASSERT_TRUE(sleeper->wait_armed(1));
  sleeper->advance(1500ms);
  EXPECT_TRUE(within([&] { return pending() == 0; }));
  EXPECT_EQ(posts(), 2u);
}

// Hands out the session's tokens, but the first ask fails as an allocation can.
class FailingOnceTokenSource final : public host::SessionTokenSource {
 public:
  explicit FailingOnceTokenSource(std::shared_ptr<host::SessionTokenSource> inner)
      : inner_(std::move(inner)) {}
  boost::asio::awaitable<std::optional<AccessGrant>> fresh_access_token() override {
    if (!failed_.exchange(true)) throw std::bad_alloc();
    co_return co_await inner_->fresh_access_token();
  }
  boost::asio::awaitable<bool> refresh_rejected_token(std::string token) override {
    co_return co_await inner_->refresh_rejected_token(std::move(token));
  }

 private:
  std::shared_ptr<host::SessionTokenSource> inner_;
  std::atomic<bool> failed_{false};
};

TEST_F(UploadLoop, AnExceptionInACycleIsLoggedAndTheNextCycleRuns) {
  auto failing =
      AppApiClient::create({.base_url = service->base_url(),
                            .app_version = "1.0.0",
                            .token_source = std::make_shared<FailingOnceTokenSource>(session)});
  ASSERT_TRUE(failing.has_value());
  context.api = *failing;
  append(1);
  log::ScopedCapture logs;
  auto wake = context.wake;
  wake.raise();
  rt.spawn_detached(upload_loop(context));
  auto logged = [&] { return !logs->messages(kUploadLogTarget).empty(); };
  for (int i = 0; i < 400 && !logged(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(logged());
  EXPECT_EQ(logs->records().front().level, log::Level::Error);
  EXPECT_NE(logs->messages(kUploadLogTarget)[0].find("std::bad_alloc"), std::string::npos)
      << logs->messages(kUploadLogTarget)[0];
  // The loop goes on: the next wake-up uploads.
  wake.raise();
  for (int i = 0; i < 400 && pending() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(posts(), 1u);
}

TEST_F(UploadLoop, FiveWakeUpsDuringACycleStartExactlyOneMore) {
  service->enqueue("GET", "/v1/me/settings",
                   dev::Answer::json(200, R"({"settings":{}})").delayed(300ms));
  auto wake = context.wake;
  rt.spawn_detached(upload_loop(context));
  wake.raise();
  ASSERT_TRUE(service->wait_for_requests("GET", "/v1/me/settings", 1, 2s));
  for (int i = 0; i < 5; ++i) wake.raise();
  for (int i = 0; i < 400 && sink->events().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(service->requests("GET", "/v1/me/settings").size(), 2u);
}

TEST_F(UploadLoop, TrackerStatusAnswersBothParts) {
  AppState app{TrackerHandle{context.tracker, std::make_shared<runtime::Guarded<TrackerStatus>>(
                                                  initial_tracker_status(true))},
               context.status, outbox, api};
  (*context.status->lock())->last_error = "timed out";
  EXPECT_EQ(json::to_text(tracker_status_answer(app, true)),
            R"({"tracker":{"state":"disabled","paused_until_ms":null,"session":null,)"
            R"("focused_app":null,"accessibility_granted":true,"pending_events":0,)"
            R"("source_errors":[]},"upload":{"last_upload_at_ms":null,"last_error":"timed out",)"
            R"("retry_at_ms":null}})");
  app.tracker.status->poison_for_test();
  context.status->poison_for_test();
  EXPECT_EQ(tracker_status_snapshot(app, false), initial_tracker_status(false));
  EXPECT_EQ(json::to_text(tracker_status_answer(app, false)["upload"]),
            R"({"last_upload_at_ms":null,"last_error":null,"retry_at_ms":null})");
}

// The service fails one request in three at a random point while the tracker keeps appending:
// in the end every stored event is at the service exactly once and nothing is pending.
TEST_F(UploadLoop, FaultsAtRandomPointsLoseNothingAndStoreNothingTwice) {
  auto rng = std::make_shared<std::mt19937>(7);
  std::mutex rng_mutex;
  store->set_stall(20ms);
  store->set_fault_picker([rng, &rng_mutex] {
    std::lock_guard lock(rng_mutex);
    switch (std::uniform_int_distribution<int>(0, 8)(*rng)) {
      case 0:
        return EventsFault::DropBeforeHead;
      case 1:
        return EventsFault::CutAnswer;
      case 2:
        return EventsFault::ApplyThenDrop;
      default:
        return EventsFault::None;
    }
  });
  std::set<std::string> appended;
  std::atomic<bool> appending = true;
  std::thread tracker_thread([&] {
    for (int round = 0; appending; ++round) {
      for (const auto& id : append(1 + round % 7, "App" + std::to_string(round))) {
        appended.insert(id);
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  for (int round = 0; round < 30; ++round) {
    state.batch_size = 1 + round % 5;  // small batches, so a cycle takes several requests
    state.retry_at.reset();
    (void)cycle();
  }
  appending = false;
  tracker_thread.join();
  store->set_fault_picker(nullptr);
  for (int i = 0; i < 20 && pending() > 0; ++i) (void)cycle();
  EXPECT_EQ(pending(), 0);
  const auto held = store->stored();
  std::set<std::string> stored;
  for (const auto& event : held) stored.insert(event.id);
  EXPECT_EQ(stored.size(), held.size());  // each id once
  EXPECT_EQ(stored, appended);
  EXPECT_GE(appended.size(), 10u);
}

}  // namespace
}  // namespace uvy::app
