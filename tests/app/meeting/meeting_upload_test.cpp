#include "app/meeting/meeting_upload.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/meeting/meeting_fixture.hpp"
#include "tests/app/meeting/recording_sink.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/meetings.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using dev::Answer;
using host::HttpMethod;
using testing::kMeetingA;
using testing::kMeetingB;
using testing::line_id;

// Requests

MeetingOpRow row(std::int64_t seq, std::string meeting, std::string kind, std::string key,
                 std::optional<std::string> body) {
  return {std::move(meeting), std::move(kind), std::move(key), seq, std::move(body)};
}

TEST(MeetingRequestBuild, ByTheKindOfTheFirstRow) {
  const std::string a = kMeetingA;
  const std::string b = kMeetingB;
  std::vector<MeetingOpRow> ten_lines_and_a_note;
  for (int i = 1; i <= 10; ++i) {
    ten_lines_and_a_note.push_back(row(i, a, "line", line_id(i), fmt::format(R"({{"n":{}}})", i)));
  }
  ten_lines_and_a_note.push_back(row(11, a, "note", a, "{}"));
  std::string ten_bodies;
  for (int i = 1; i <= 10; ++i) ten_bodies += fmt::format(R"({}{{"n":{}}})", i > 1 ? "," : "", i);

  const struct {
    std::vector<MeetingOpRow> rows;
    HttpMethod method;
    std::string path;
    std::optional<std::string> body;
    std::vector<std::int64_t> seqs;
  } cases[] = {
      {ten_lines_and_a_note,
       HttpMethod::Post,
       "/v1/meetings/" + a + "/lines",
       R"({"lines":[)" + ten_bodies + "]}",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{row(11, a, "note", a, "{}"), row(12, a, "note", a, "{}")},
       HttpMethod::Put,
       "/v1/meetings/" + a + "/note",
       "{}",
       {11}},
      {{row(3, a, "line", line_id(1), "{}"), row(4, b, "line", line_id(2), "{}"),
        row(5, a, "line", line_id(3), "{}")},
       HttpMethod::Post,
       "/v1/meetings/" + a + "/lines",
       R"({"lines":[{}]})",
       {3}},
      {{row(1, a, "line", line_id(1), "{}"), row(2, a, "mark", b, "{}"),
        row(3, a, "line", line_id(2), "{}")},
       HttpMethod::Post,
       "/v1/meetings/" + a + "/lines",
       R"({"lines":[{}]})",
       {1}},
      {{row(7, a, "mark", b, std::nullopt)},
       HttpMethod::Delete,
       "/v1/meetings/" + a + "/marks/" + b,
       std::nullopt,
       {7}},
      {{row(7, a, "mark", b, R"({"at":1})")},
       HttpMethod::Put,
       "/v1/meetings/" + a + "/marks/" + b,
       R"({"at":1})",
       {7}},
      {{row(2, a, "meeting", a, R"({"t":"x"})"), row(3, a, "line", line_id(1), "{}")},
       HttpMethod::Put,
       "/v1/meetings/" + a,
       R"({"t":"x"})",
       {2}},
  };
  for (const auto& c : cases) {
    auto request = meeting_request_from_rows(c.rows);
    ASSERT_TRUE(request.has_value()) << c.path;
    EXPECT_EQ(request->method, c.method) << c.path;
    EXPECT_EQ(request->path, c.path);
    EXPECT_EQ(request->body, c.body) << c.path;
    EXPECT_EQ(request->seqs, c.seqs) << c.path;
    EXPECT_EQ(request->meeting_id, a);
  }
  EXPECT_FALSE(meeting_request_from_rows({}).has_value());
}

TEST(MeetingRequestBuild, LinesAreJoinedUpToTheTwoMebibyteBody) {
  const std::string a = kMeetingA;
  // {"lines":[ + first + , + second + ]} is exactly the limit with these sizes.
  const std::size_t first = 1000;
  const std::size_t second = kMeetingLinesBodyLimit - 10 - first - 1 - 2;
  auto body_of = [](std::size_t size) { return "{\"x\":\"" + std::string(size - 8, 'a') + "\"}"; };
  auto fits =
      meeting_request_from_rows(std::vector{row(1, a, "line", line_id(1), body_of(first)),
                                            row(2, a, "line", line_id(2), body_of(second))});
  EXPECT_EQ(fits->seqs, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(fits->body->size(), kMeetingLinesBodyLimit);
  auto over =
      meeting_request_from_rows(std::vector{row(1, a, "line", line_id(1), body_of(first + 1)),
                                            row(2, a, "line", line_id(2), body_of(second))});
  EXPECT_EQ(over->seqs, (std::vector<std::int64_t>{1}));
  // A first line above the limit still goes, alone.
  auto huge = meeting_request_from_rows(
      std::vector{row(1, a, "line", line_id(1), body_of(kMeetingLinesBodyLimit)),
                  row(2, a, "line", line_id(2), "{}")});
  EXPECT_EQ(huge->seqs, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(huge->body->size(), kMeetingLinesBodyLimit + 12);
}

TEST(MeetingAnswerClassify, StatusAndErrorText) {
  using C = MeetingAnswerClass;
  const struct {
    std::uint16_t status;
    std::optional<std::string_view> error;
    C expected;
  } cases[] = {
      {200, std::nullopt, C::Sent},
      {204, "x", C::Sent},
      {299, std::nullopt, C::Sent},
      {401, "capture_off", C::Refresh},
      {403, "capture_off", C::GoneCaptureOff},
      {403, "forbidden", C::Dropped},
      {403, std::nullopt, C::Dropped},
      {404, std::nullopt, C::GoneDeleted},
      {409, "meeting_deleted", C::GoneDeleted},
      {409, "conflict", C::Dropped},
      {409, std::nullopt, C::Dropped},
      {408, std::nullopt, C::Retry},
      {429, std::nullopt, C::Retry},
      {500, std::nullopt, C::Retry},
      {599, std::nullopt, C::Retry},
      {100, std::nullopt, C::Dropped},
      {302, std::nullopt, C::Dropped},
      {400, "meeting_deleted", C::Dropped},
      {422, std::nullopt, C::Dropped},
      {600, std::nullopt, C::Dropped},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_meeting_answer(c.status, c.error), c.expected) << c.status;
  }
}

TEST(MeetingBackoff, BoundsPerFailureCountWithTheShiftIn64Bits) {
  const double almost_one = std::nextafter(1.0, 0.0);
  const struct {
    std::uint32_t failures;
    std::uint64_t base;
  } cases[] = {{0, 5000},
               {1, 10000},
               {2, 20000},
               {3, 40000},
               {4, 80000},
               {5, 160000},
               {6, 300000},
               {7, 300000},
               {30, 300000},
               {31, 300000},
               {std::numeric_limits<std::uint32_t>::max(), 300000}};
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_backoff_delay_ms(c.failures, 0.0), c.base / 2) << c.failures;
    EXPECT_EQ(meeting_backoff_delay_ms(c.failures, 0.5), c.base * 3 / 4) << c.failures;
    EXPECT_EQ(meeting_backoff_delay_ms(c.failures, almost_one), c.base - 1) << c.failures;
  }
  EXPECT_EQ(meeting_backoff_delay_ms(0, std::nan("")), 2500u);
  EXPECT_EQ(meeting_backoff_delay_ms(0, 7.0), 4999u);
}

// Against the dev service

using testing::RecordingSink;

// Hands out one grant; a refresh takes the next one from `on_refresh`.
class ScriptedTokens final : public host::SessionTokenSource {
 public:
  boost::asio::awaitable<std::optional<AccessGrant>> fresh_access_token() override {
    std::lock_guard lock(mutex);
    if (std::exchange(fail_next, false)) throw std::bad_alloc();
    co_return grant;
  }
  boost::asio::awaitable<bool> refresh_rejected_token(std::string token) override {
    std::lock_guard lock(mutex);
    rejected.push_back(std::move(token));
    grant = on_refresh ? on_refresh() : std::nullopt;
    co_return grant.has_value();
  }

  std::mutex mutex;
  bool fail_next = false;  // the next ask fails as an allocation can
  std::optional<AccessGrant> grant;
  std::function<std::optional<AccessGrant>()> on_refresh;
  std::vector<std::string> rejected;
};

class MeetingUpload : public testing::MeetingStoreFixture {
 protected:
  void SetUp() override {
    MeetingStoreFixture::SetUp();
    auto service = dev::DevService::start();
    ASSERT_TRUE(service.has_value()) << service.error();
    service_ = std::move(*service);
    meetings_ = dev::install_meeting_handlers(*service_);
    session_ = service_->auth().sign_in("ann@example.com");
    tokens_->grant = grant_of(session_);
    auto api = AppApiClient::create(
        {.base_url = service_->base_url(), .app_version = "3.1.0", .token_source = tokens_});
    ASSERT_TRUE(api.has_value());
    api_ = std::move(*api);
    sign_in(session_.user_id);
  }
  void TearDown() override {
    loop_.abort();
    if (loop_started_) (void)loop_.join_blocking();
    MeetingStoreFixture::TearDown();
  }

  static AccessGrant grant_of(const dev::DevSession& s) { return {s.access_token, s.user_id, 1}; }

  MeetingPassEnd pass() {
    return *runtime_.block_on(meeting_upload_pass(*sink_, *api_, *capture_));
  }

  void queue(const std::string& text) { ASSERT_TRUE(queue_json(text).has_value()) << text; }

  void start_loop(MeetingUploadOptions options) {
    loop_ = runtime_.spawn(meeting_upload_loop(sink_, api_, capture_, std::move(options)));
    loop_started_ = true;
  }

  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : service_->requests()) {
      if (r.path.starts_with("/v1/meetings/")) out.push_back(r.method + " " + r.path);
    }
    return out;
  }

  std::unique_ptr<dev::DevService> service_;
  std::shared_ptr<dev::DevMeetings> meetings_;
  dev::DevSession session_;
  std::shared_ptr<ScriptedTokens> tokens_ = std::make_shared<ScriptedTokens>();
  std::shared_ptr<AppApiClient> api_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper_ = std::make_shared<runtime::VirtualSleeper>();
  runtime::Runtime runtime_;
  runtime::TaskHandle<void> loop_;
  bool loop_started_ = false;
};

constexpr const char* kIdle = R"({"waiting":0,"offline":false,"gone":null})";

TEST_F(MeetingUpload, OnePassDrainsEveryKindIntoTheService) {
  const std::string a = kMeetingA;
  const std::string mark = "0190a4c2-2222-7000-8000-000000000001";
  const std::string unmark = "0190a4c2-2222-7000-8000-000000000002";
  queue(fmt::format(R"(["meeting","{}","{{\"title\":\"Plan\"}}"])", a));
  std::string lines;
  for (int i = 1; i <= 10; ++i) {
    lines += fmt::format(R"({}["{}","{{\"id\":\"{}\",\"t\":{}}}"])", i > 1 ? "," : "", line_id(i),
                         line_id(i), i);
  }
  queue(fmt::format(R"(["lines","{}",[{}]])", a, lines));
  queue(fmt::format(R"(["note","{}","{{\"text\":\"n\"}}"])", a));
  queue(fmt::format(R"(["mark","{}","{}","{{\"at\":3}}"])", a, mark));
  queue(fmt::format(R"(["mark","{}","{}",null])", a, unmark));

  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"PUT /v1/meetings/" + a, "POST /v1/meetings/" + a + "/lines",
                                      "PUT /v1/meetings/" + a + "/note",
                                      "PUT /v1/meetings/" + a + "/marks/" + mark,
                                      "DELETE /v1/meetings/" + a + "/marks/" + unmark}));
  const auto on_service = meetings_->meeting(a);
  ASSERT_TRUE(on_service.has_value());
  EXPECT_EQ(on_service->record.dump(), R"({"title":"Plan"})");
  EXPECT_EQ(on_service->lines.size(), 10u);
  EXPECT_EQ(on_service->note->dump(), R"({"text":"n"})");
  EXPECT_EQ(on_service->marks.size(), 1u);
  EXPECT_TRUE(rows().empty());
  const auto events = sink_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "meeting");
  EXPECT_EQ(events[0].event, "meeting://upload");
  EXPECT_EQ(events[0].payload, kIdle);
  EXPECT_EQ(**capture_->upload.lock(), MeetingUploadStatus{});
}

TEST_F(MeetingUpload, EachRefusalClass) {
  const std::string a = kMeetingA;
  const std::string note_path = "/v1/meetings/" + a + "/note";
  const std::string dropped = R"({"waiting":0,"offline":false,"gone":null})";
  const std::string failed = R"({"waiting":3,"offline":true,"gone":null})";
  const struct {
    Answer answer;
    MeetingPassEnd end;
    bool meeting_a_sent;  // false: the note's meeting was cleared, or the pass stopped
    std::string payload;
  } cases[] = {
      {Answer::error(403, "forbidden", "no"), MeetingPassEnd::Idle, true, dropped},
      {Answer::json(403, "not json"), MeetingPassEnd::Idle, true, dropped},
      {Answer::error(409, "conflict", "no"), MeetingPassEnd::Idle, true, dropped},
      {Answer::error(400, "meeting_deleted", "no"), MeetingPassEnd::Idle, true, dropped},
      {Answer::text(302, ""), MeetingPassEnd::Idle, true, dropped},
      {Answer::json(409, R"(["meeting_deleted"])"), MeetingPassEnd::Idle, false,
       R"({"waiting":0,"offline":false,"gone":{"meeting_id":")" + a + R"(","why":"deleted"}})"},
      {Answer::error(403, "capture_off", "no"), MeetingPassEnd::Idle, false,
       R"({"waiting":0,"offline":false,"gone":{"meeting_id":")" + a + R"(","why":"capture_off"}})"},
      {Answer::error(408, "slow", "no"), MeetingPassEnd::Failed, false, failed},
      {Answer::error(429, "busy", "no"), MeetingPassEnd::Failed, false, failed},
      {Answer::error(503, "down", "no"), MeetingPassEnd::Failed, false, failed},
  };
  for (const auto& c : cases) {
    queue(fmt::format(R"(["note","{}","{{}}"])", a));
    queue(fmt::format(R"(["meeting","{}","{{}}"])", kMeetingB));
    queue(fmt::format(R"(["meeting","{}","{{}}"])", a));
    service_->clear_requests();
    service_->enqueue("PUT", note_path, c.answer);
    EXPECT_EQ(pass(), c.end) << c.answer.status;
    EXPECT_EQ(service_->requests("PUT", "/v1/meetings/" + a).size(), c.meeting_a_sent ? 1u : 0u)
        << c.answer.status;
    EXPECT_EQ(sink_->payloads().back(), c.payload) << c.answer.status;
    ASSERT_TRUE(conn().exec("DELETE FROM ops"));
  }
}

TEST_F(MeetingUpload, GoneMeetingsAreClearedAndReportedOnce) {
  const std::string a = kMeetingA;
  const std::string b = kMeetingB;
  // The service never heard of meeting B: its lines answer 404, and all of B's rows go.
  queue(fmt::format(R"(["lines","{}",[["{}","{{}}"]]])", b, line_id(1)));
  queue(fmt::format(R"(["meeting","{}","{{}}"])", a));
  queue(fmt::format(R"(["note","{}","{{}}"])", b));
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /v1/meetings/" + b + "/lines",
                                              "PUT /v1/meetings/" + a}));
  EXPECT_EQ(sink_->payloads().back(), R"({"waiting":0,"offline":false,"gone":{"meeting_id":")" + b +
                                          R"(","why":"deleted"}})");

  // Deleted on the service: 409 "meeting_deleted".
  meetings_->delete_meeting(a);
  queue(fmt::format(R"(["note","{}","{{}}"])", a));
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_EQ(sink_->payloads().back(), R"({"waiting":0,"offline":false,"gone":{"meeting_id":")" + a +
                                          R"(","why":"deleted"}})");

  // Capture switched off for the account: 403 "capture_off"; the later gone replaces the earlier.
  meetings_->set_capture_off(session_.user_id, true);
  queue(fmt::format(R"(["meeting","{}","{{}}"])", b));
  queue(fmt::format(R"(["note","{}","{{}}"])", kMeetingA));
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_EQ(sink_->payloads().back(), R"({"waiting":0,"offline":false,"gone":{"meeting_id":")" + a +
                                          R"(","why":"capture_off"}})");
  EXPECT_TRUE(rows().empty());
  // The next pass starts without a gone.
  meetings_->set_capture_off(session_.user_id, false);
  queue(fmt::format(R"(["meeting","{}","{{}}"])", "0190a4c2-0000-7000-8000-0000000000cc"));
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_EQ(sink_->payloads().back(), kIdle);
}

TEST_F(MeetingUpload, A401IsRefreshedOnceAndResent) {
  const std::string a = kMeetingA;
  queue(fmt::format(R"(["meeting","{}","{{}}"])", a));
  tokens_->grant = AccessGrant{"at_stale", session_.user_id, 1};
  tokens_->on_refresh = [this] { return grant_of(session_); };
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_EQ(tokens_->rejected, (std::vector<std::string>{"at_stale"}));
  EXPECT_EQ(sent(), (std::vector<std::string>(2, "PUT /v1/meetings/" + a)));
  EXPECT_TRUE(rows().empty());

  // A second 401 in one pass ends it; the rows stay.
  queue(fmt::format(R"(["note","{}","{{}}"])", a));
  tokens_->grant = AccessGrant{"at_stale", session_.user_id, 1};
  tokens_->on_refresh = [this] { return AccessGrant{"at_stale_too", session_.user_id, 2}; };
  EXPECT_EQ(pass(), MeetingPassEnd::Failed);
  EXPECT_EQ(tokens_->rejected.size(), 2u);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(sink_->payloads().back(), R"({"waiting":1,"offline":true,"gone":null})");

  // A refresh that finds no session fails the pass at once.
  tokens_->grant = AccessGrant{"at_stale", session_.user_id, 1};
  tokens_->on_refresh = nullptr;
  EXPECT_EQ(pass(), MeetingPassEnd::Failed);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(MeetingUpload, NoSessionOrAnotherAccountsSessionFailsAndSendsNothing) {
  queue(fmt::format(R"(["note","{}","{{}}"])", kMeetingA));
  tokens_->grant.reset();
  EXPECT_EQ(pass(), MeetingPassEnd::Failed);
  EXPECT_TRUE(sent().empty());
  // The session is already another account's, before the claim caught up: the rows of the
  // store's owner never go out under it.
  const auto other = service_->auth().sign_in("bob@example.com");
  tokens_->grant = grant_of(other);
  EXPECT_EQ(pass(), MeetingPassEnd::Failed);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(meetings_->meeting(kMeetingA).has_value());
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(sink_->payloads().back(), R"({"waiting":1,"offline":true,"gone":null})");
  // A refresh that hands over another account's token: nothing is resent under it.
  tokens_->grant = AccessGrant{"at_stale", session_.user_id, 1};
  tokens_->on_refresh = [&] { return grant_of(other); };
  EXPECT_EQ(pass(), MeetingPassEnd::Failed);
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(MeetingUpload, NobodySignedInOrAnotherOwnerSendsNothing) {
  queue(fmt::format(R"(["note","{}","{{}}"])", kMeetingA));
  meeting_account_changed(*capture_, std::nullopt);
  EXPECT_EQ(pass(), MeetingPassEnd::SignedOut);
  EXPECT_TRUE(sink_->events().empty());
  // Signed in, but the store belongs to someone else: no request, an idle publish.
  **capture_->owner.lock() = "usr_other";
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(sink_->payloads(), (std::vector<std::string>{kIdle}));
  // Poisoned locks: the status is still published, with nothing waiting.
  **capture_->owner.lock() = session_.user_id;
  capture_->store.poison_for_test();
  capture_->upload.poison_for_test();
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  EXPECT_EQ(sink_->payloads().back(), kIdle);
}

TEST_F(MeetingUpload, ANewerBodyQueuedDuringTheRequestIsSentNext) {
  const std::string a = kMeetingA;
  queue(fmt::format(R"(["meeting","{}","{{}}"])", a));
  queue(fmt::format(R"(["note","{}","{{\"v\":1}}"])", a));
  const std::string note_path = "/v1/meetings/" + a + "/note";
  service_->enqueue("PUT", note_path, Answer::json(200, "{}").delayed(300ms));
  auto pass_task = runtime_.spawn(meeting_upload_pass(*sink_, *api_, *capture_));
  ASSERT_TRUE(service_->wait_for_requests("PUT", note_path, 1, 5000ms));
  queue(fmt::format(R"(["note","{}","{{\"v\":2}}"])", a));
  EXPECT_EQ(*pass_task.join_blocking(), MeetingPassEnd::Idle);
  const auto notes = service_->requests("PUT", note_path);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].body, R"({"v":1})");
  EXPECT_EQ(notes[1].body, R"({"v":2})");
  EXPECT_EQ(meetings_->meeting(a)->note->dump(), R"({"v":2})");
  EXPECT_TRUE(rows().empty());
}

// Sent lines go by their seq: a line written again while its request is in flight (ignored, the
// first body stays) is not sent twice, and lines queued meanwhile are sent next.
TEST_F(MeetingUpload, LinesQueuedDuringTheirRequestAreSentNextAndNoneTwice) {
  const std::string a = kMeetingA;
  const std::string lines_path = "/v1/meetings/" + a + "/lines";
  auto lines_op = [&](std::initializer_list<std::pair<int, int>> lines) {
    std::string items;
    for (const auto& [n, v] : lines) {
      items += fmt::format(R"({}["{}","{{\"n\":{},\"v\":{}}}"])", items.empty() ? "" : ",",
                           line_id(n), n, v);
    }
    return fmt::format(R"(["lines","{}",[{}]])", a, items);
  };
  queue(fmt::format(R"(["meeting","{}","{{}}"])", a));
  queue(lines_op({{1, 1}, {2, 1}, {3, 1}}));
  service_->enqueue("POST", lines_path, Answer::json(200, R"({"accepted":3})").delayed(300ms));
  auto pass_task = runtime_.spawn(meeting_upload_pass(*sink_, *api_, *capture_));
  ASSERT_TRUE(service_->wait_for_requests("POST", lines_path, 1, 5000ms));
  queue(lines_op({{2, 2}, {4, 2}, {5, 2}}));
  EXPECT_EQ(*pass_task.join_blocking(), MeetingPassEnd::Idle);

  std::vector<std::string> bodies;
  for (const auto& r : service_->requests("POST", lines_path)) bodies.push_back(r.body);
  EXPECT_EQ(bodies,
            (std::vector<std::string>{R"({"lines":[{"n":1,"v":1},{"n":2,"v":1},{"n":3,"v":1}]})",
                                      R"({"lines":[{"n":4,"v":2},{"n":5,"v":2}]})"}));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(sink_->payloads().back(), kIdle);
}

// Lines of one meeting that the service turns away: a 413 halves the run until it fits, and
// whatever is dropped at last says so in the log.
TEST_F(MeetingUpload, RefusedLinesAreHalvedOnA413AndLoggedWhenDropped) {
  const std::string a = kMeetingA;
  const std::string lines_path = "/v1/meetings/" + a + "/lines";
  auto queue_lines = [&](int count) {
    static int next = 0;
    std::string items;
    for (int i = 0; i < count; ++i, ++next) {
      items += fmt::format(R"({}["{}","{{\"n\":{}}}"])", i > 0 ? "," : "", line_id(next + 1), next);
    }
    queue(fmt::format(R"(["lines","{}",[{}]])", a, items));
  };
  auto line_counts = [&] {
    std::vector<std::size_t> counts;
    for (const auto& r : service_->requests("POST", lines_path)) {
      counts.push_back(nlohmann::json::parse(r.body)["lines"].size());
    }
    return counts;
  };
  const struct {
    const char* name;
    int lines;
    std::vector<Answer> answers;
    std::vector<std::size_t> sent;
    std::vector<std::string> logged;
  } cases[] = {
      {"413 on five lines", 5, {Answer::text(413, "")}, {5, 2, 3}, {}},
      {"413 down to one line",
       3,
       {Answer::text(413, ""), Answer::text(413, "")},
       {3, 1, 1, 1},
       {fmt::format("1 caption line(s) of meeting {} dropped: the server answered 413", a)}},
      {"another refusal",
       4,
       {Answer::text(422, "")},
       {4},
       {fmt::format("4 caption line(s) of meeting {} dropped: the server answered 422", a)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clear_requests();
    queue(fmt::format(R"(["meeting","{}","{{}}"])", a));  // known to the service
    queue_lines(c.lines);
    for (const auto& answer : c.answers) service_->enqueue("POST", lines_path, answer);
    log::ScopedCapture logs;
    EXPECT_EQ(pass(), MeetingPassEnd::Idle);
    EXPECT_EQ(line_counts(), c.sent);
    EXPECT_EQ(logs->messages(kMeetingLogTarget), c.logged);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(sink_->payloads().back(), kIdle);
  }
}

TEST_F(MeetingUpload, ARequestIsBuiltFromAtMostFiveHundredRows) {
  const std::string a = kMeetingA;
  queue(fmt::format(R"(["meeting","{}","{{}}"])", a));
  std::string items;
  for (int i = 0; i < 600; ++i) {
    items += fmt::format(R"({}["{}","{{\"n\":{}}}"])", i > 0 ? "," : "", line_id(i + 1), i);
  }
  queue(fmt::format(R"(["lines","{}",[{}]])", a, items));
  EXPECT_EQ(pass(), MeetingPassEnd::Idle);
  std::vector<std::size_t> counts;
  for (const auto& r : service_->requests("POST", "/v1/meetings/" + a + "/lines")) {
    counts.push_back(nlohmann::json::parse(r.body)["lines"].size());
  }
  // The meeting's own request goes first; then each read of the lines stops at 500 rows.
  EXPECT_EQ(counts, (std::vector<std::size_t>{500, 100}));
  EXPECT_TRUE(rows().empty());
}

TEST_F(MeetingUpload, ADeleteThatFailsIsLoggedAndEndsThePass) {
  queue(fmt::format(R"(["meeting","{}","{{}}"])", kMeetingA));
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER keep BEFORE DELETE ON ops BEGIN SELECT RAISE(ABORT, 'held'); END"));
  log::ScopedCapture logs;
  EXPECT_EQ(pass(), MeetingPassEnd::Failed);
  EXPECT_EQ(logs->messages(kMeetingLogTarget), (std::vector<std::string>{"meeting outbox: held"}));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(MeetingUpload, AWakeDuringAPassIsRemembered) {
  const std::string note_path = std::string("/v1/meetings/") + kMeetingA + "/note";
  queue(fmt::format(R"(["meeting","{}","{{}}"])", kMeetingA));
  queue(fmt::format(R"(["note","{}","{{}}"])", kMeetingA));
  service_->enqueue("PUT", note_path, Answer::json(200, "{}").delayed(200ms));
  // The two queue wakes merged into one; the loop takes it.
  start_loop({.sleeper = sleeper_});
  ASSERT_TRUE(service_->wait_for_requests("PUT", note_path, 1, 5000ms));
  capture_->upload_wake.raise();
  // The raise during the pass runs a second pass, which finds nothing and publishes again.
  ASSERT_TRUE(sink_->wait_for(2));
  EXPECT_EQ(sink_->payloads(), (std::vector<std::string>{kIdle, kIdle}));
  EXPECT_FALSE(sink_->wait_for(3, 200ms));
}

TEST_F(MeetingUpload, RetriesAfterTheBackoffOnVirtualTime) {
  const std::string path = std::string("/v1/meetings/") + kMeetingA;
  for (int i = 0; i < 2; ++i) service_->enqueue("PUT", path, Answer::error(500, "down", "no"));
  queue(fmt::format(R"(["meeting","{}","{{}}"])", kMeetingA));
  start_loop({.sleeper = sleeper_,
              .clock = sleeper_->wall_clock(1700000000000),
              .random_fraction = [] { return 0.0; }});
  const char* offline = R"({"waiting":1,"offline":true,"gone":null})";
  ASSERT_TRUE(sink_->wait_for(1));
  // First failure: [2.5 s, 5 s), here its lower end.
  ASSERT_TRUE(sleeper_->wait_armed(1));
  sleeper_->advance(2499ms);
  EXPECT_EQ(sleeper_->armed(), 1u);
  sleeper_->advance(1ms);
  ASSERT_TRUE(sink_->wait_for(2));
  // Second failure: [5 s, 10 s).
  ASSERT_TRUE(sleeper_->wait_armed(1));
  sleeper_->advance(4999ms);
  EXPECT_EQ(sleeper_->armed(), 1u);
  sleeper_->advance(1ms);
  ASSERT_TRUE(sink_->wait_for(3));
  EXPECT_EQ(sink_->payloads(), (std::vector<std::string>{offline, offline, kIdle}));
  EXPECT_EQ(service_->requests("PUT", path).size(), 3u);
  // After a pass that did not fail the loop waits for a wake-up alone.
  EXPECT_FALSE(sleeper_->wait_armed(1, 100ms));
}

TEST_F(MeetingUpload, AnExceptionInAPassIsLoggedAndRetriedAfterTheBackoff) {
  tokens_->fail_next = true;
  queue(fmt::format(R"(["meeting","{}","{{}}"])", kMeetingA));
  log::ScopedCapture logs;
  start_loop({.sleeper = sleeper_,
              .clock = sleeper_->wall_clock(1700000000000),
              .random_fraction = [] { return 0.0; }});
  ASSERT_TRUE(sleeper_->wait_armed(1));
  const auto messages = logs->messages(kMeetingLogTarget);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("std::bad_alloc"), std::string::npos) << messages[0];
  sleeper_->advance(2500ms);
  ASSERT_TRUE(sink_->wait_for(1));
  EXPECT_EQ(sent(), std::vector<std::string>{std::string("PUT /v1/meetings/") + kMeetingA});
}

}  // namespace
}  // namespace uvy::app
