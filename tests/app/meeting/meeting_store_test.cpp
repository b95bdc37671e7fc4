#include "app/meeting/meeting_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/meeting/meeting_fixture.hpp"

namespace uvy::app {
namespace {

using testing::kMeetingA;
using testing::kMeetingB;
using testing::line_id;

TEST(MeetingStoreOpen, CreatesTheSchemaOnceAndRefusesANewerOne) {
  const auto dir = testing::fresh_dir("open");
  const auto file = dir / kMeetingsFileName;
  {
    auto store = meeting_store_open(testing::open_connection(file));
    ASSERT_TRUE(store.has_value());
    auto version = store->conn().prepare("PRAGMA user_version");
    ASSERT_TRUE(*version->step());
    EXPECT_EQ(version->column_int64(0), 1);
    ASSERT_TRUE(store->conn().exec("INSERT INTO meta (key, value) VALUES ('owner', 'u1')"));
  }
  {
    // Version 1 again: nothing is created, the data stays.
    auto store = meeting_store_open(testing::open_connection(file));
    ASSERT_TRUE(store.has_value());
    auto owner = meeting_store_owner(*store);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, "u1");
    ASSERT_TRUE(store->conn().exec("PRAGMA user_version = 2"));
  }
  auto newer = meeting_store_open(testing::open_connection(file));
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error().kind, MeetingStoreError::Kind::SchemaTooNew);
  EXPECT_EQ(meeting_store_error_display(newer.error()), "meeting outbox: made by a newer UVY");
  std::filesystem::remove_all(dir);
}

TEST(MeetingStoreOpen, AFailedCreationLeavesNothingBehind) {
  const auto dir = testing::fresh_dir("half");
  const auto file = dir / kMeetingsFileName;
  {
    // A stray "ops" table makes the creation batch fail after "meta" was made.
    auto conn = testing::open_connection(file);
    ASSERT_TRUE(conn.exec("CREATE TABLE ops (x)"));
    auto store = meeting_store_open(std::move(conn));
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, MeetingStoreError::Kind::Sql);
    EXPECT_EQ(meeting_store_error_display(store.error()),
              "meeting outbox: table ops already exists");
  }
  auto conn = testing::open_connection(file);
  auto meta = conn.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'meta'");
  ASSERT_TRUE(*meta->step());
  EXPECT_EQ(meta->column_int64(0), 0);
  std::filesystem::remove_all(dir);
}

TEST(MeetingStoreError, DisplayAndDebugTexts) {
  const MeetingStoreError sql = MeetingStoreError::from_sql({19, "UNIQUE constraint failed"});
  EXPECT_EQ(meeting_store_error_display(sql), "meeting outbox: UNIQUE constraint failed");
  EXPECT_EQ(meeting_store_error_debug(sql),
            R"(Sql(Error { code: 19, message: "UNIQUE constraint failed" }))");
  const MeetingStoreError not_owner{MeetingStoreError::Kind::NotOwner, {}, {}};
  EXPECT_EQ(meeting_store_error_display(not_owner), "meeting outbox: another account's");
  EXPECT_EQ(meeting_store_error_debug(not_owner), "NotOwner");
  for (const char* label : {"a line", "a mark", "a meeting write"}) {
    const auto invalid = MeetingStoreError::invalid(label);
    EXPECT_EQ(meeting_store_error_display(invalid), fmt::format("meeting outbox: {}", label));
    EXPECT_EQ(meeting_store_error_debug(invalid), fmt::format("Invalid(\"{}\")", label));
  }
}

TEST(MeetingIds, UuidTextByPositionsOnly) {
  const struct {
    const char* text;
    bool uuid;
  } cases[] = {
      {"0190a4c2-0000-7000-8000-00000000000a", true},
      {"0190A4C2-FFFF-0000-0000-ABCDEFabcdef", true},  // version and variant not examined
      {"00000000-0000-0000-0000-000000000000", true},
      {"0190a4c2-0000-7000-8000-00000000000", false},    // 35
      {"0190a4c2-0000-7000-8000-00000000000ab", false},  // 37
      {"0190a4c20-000-7000-8000-00000000000a", false},   // dash moved
      {"0190a4c2-0000-7000-8000-00000000000g", false},
      {"0190a4c2-0000-7000-8000-0000000000-a", false},
      {"0190a4c200007000800000000000000a", false},  // 32 digits without dashes
      {"{190a4c2-0000-7000-8000-00000000000a", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.uuid) << c.text;
}

TEST(MeetingIds, JsonObjectTextIsOneWholeObject) {
  const struct {
    std::string_view text;
    bool object;
  } cases[] = {
      {R"({"t":"hi"})", true},
      {" \t\r\n{}\n ", true},
      {R"({"a":1,"a":2})", true},  // a repeated key is not refused
      {R"({"a":{"b":[1,2,{"c":null}]}})", true},
      {"[]", false},
      {R"("{}")", false},
      {"1", false},
      {"null", false},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"{}x", false},
      {"{", false},
      {R"({"a":})", false},
      {R"({'a':1})", false},
      {"{\"a\":\"\x01\"}", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string_view("{}\0{}", 5), false},
      {"\f{}", false},  // not JSON white space
      {"{\"a\":\"\xff\"}", false},
      // Valid text that a double or a UTF-16 pair cannot hold: a caption cut inside an emoji,
      // a number too large for a double.
      {R"({"t":"cut \ud83d"})", true},
      {R"({"t":"\ude00 rest"})", true},
      {R"({"n":1e400,"m":-1e400})", true},
      {R"({"n":123456789012345678901234567890})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_object_text(c.text), c.object) << c.text;
  EXPECT_FALSE(any_line_invalid({}));
  EXPECT_FALSE(any_line_invalid({{line_id(1), "{}"}, {line_id(2), R"({"t":1})"}}));
  EXPECT_TRUE(any_line_invalid({{line_id(1), "{}"}, {"x", "{}"}}));
  EXPECT_TRUE(any_line_invalid({{line_id(1), "[]"}, {line_id(2), "{}"}}));
}

TEST(MeetingOpRead, ObjectAndArrayForms) {
  const std::string m = kMeetingA;
  const std::string k = kMeetingB;
  const struct {
    std::string text;
    MeetingOp expected;
  } cases[] = {
      {fmt::format(R"({{"kind":"meeting","meeting_id":"{}","body":"{{}}","extra":1}})", m),
       {MeetingOp::Meeting{m, "{}"}}},
      {fmt::format(R"(["meeting","{}","{{}}"])", m), {MeetingOp::Meeting{m, "{}"}}},
      {fmt::format(R"({{"meeting_id":"{}","lines":[{{"id":"L1","body":"{{}}","x":0}},["L2","b"]],
                     "kind":"lines"}})",
                   m),
       {MeetingOp::Lines{m, {{"L1", "{}"}, {"L2", "b"}}}}},
      {fmt::format(R"(["lines","{}",[]])", m), {MeetingOp::Lines{m, {}}}},
      {fmt::format(R"({{"kind":"mark","meeting_id":"{}","mark_id":"{}"}})", m, k),
       {MeetingOp::Mark{m, k, std::nullopt}}},
      {fmt::format(R"({{"kind":"mark","meeting_id":"{}","mark_id":"{}","body":null}})", m, k),
       {MeetingOp::Mark{m, k, std::nullopt}}},
      {fmt::format(R"(["mark","{}","{}","{{}}"])", m, k), {MeetingOp::Mark{m, k, "{}"}}},
      {fmt::format(R"(["mark","{}","{}",null])", m, k), {MeetingOp::Mark{m, k, std::nullopt}}},
      {fmt::format(R"({{"kind":"note","meeting_id":"{}","body":"n"}})", m),
       {MeetingOp::Note{m, "n"}}},
      {fmt::format(R"(["note","{}","n"])", m), {MeetingOp::Note{m, "n"}}},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    auto op = meeting_op_from_json(*value);
    ASSERT_TRUE(op.has_value()) << c.text << ": " << op.error().message;
    EXPECT_EQ(*op, c.expected) << c.text;
  }
}

TEST(MeetingOpRead, Refusals) {
  const struct {
    const char* text;
    json::JsonErrorKind kind;
  } cases[] = {
      {R"({"meeting_id":"m","body":"{}"})", json::JsonErrorKind::MissingField},
      {R"({"kind":"meetings","meeting_id":"m","body":"{}"})", json::JsonErrorKind::UnknownVariant},
      {R"(["line","m",[]])", json::JsonErrorKind::UnknownVariant},
      {R"({"kind":3})", json::JsonErrorKind::InvalidType},
      {R"({"kind":"meeting","meeting_id":"m"})", json::JsonErrorKind::MissingField},
      {R"({"kind":"meeting","meeting_id":"m","body":{}})", json::JsonErrorKind::InvalidType},
      {R"({"kind":"note","meeting_id":null,"body":"{}"})", json::JsonErrorKind::InvalidType},
      {R"({"kind":"mark","meeting_id":"m","body":"{}"})", json::JsonErrorKind::MissingField},
      {R"({"kind":"mark","meeting_id":"m","mark_id":"k","body":1})",
       json::JsonErrorKind::InvalidType},
      {R"({"kind":"lines","meeting_id":"m","lines":{}})", json::JsonErrorKind::InvalidType},
      {R"({"kind":"lines","meeting_id":"m","lines":[{"id":"a"}]})",
       json::JsonErrorKind::MissingField},
      {R"({"kind":"lines","meeting_id":"m","lines":[["a"]]})", json::JsonErrorKind::InvalidLength},
      {R"(["mark","m","k"])", json::JsonErrorKind::InvalidLength},
      {R"(["note","m","{}","extra"])", json::JsonErrorKind::InvalidLength},
      {R"([])", json::JsonErrorKind::InvalidLength},
      {R"("meeting")", json::JsonErrorKind::InvalidType},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    auto op = meeting_op_from_json(*value);
    ASSERT_FALSE(op.has_value()) << c.text;
    EXPECT_EQ(op.error().kind, c.kind) << c.text << ": " << op.error().message;
  }
  auto unknown = meeting_op_from_json(*json::parse(R"({"kind":"x"})"));
  EXPECT_EQ(unknown.error().message,
            "unknown variant `x`, expected one of `meeting`, `lines`, `mark`, `note`");
  // A key given twice never reaches the reader: the strict parser refuses it.
  EXPECT_FALSE(json::parse(R"({"kind":"note","kind":"meeting"})").has_value());
}

using MeetingQueue = testing::MeetingStoreFixture;

TEST_F(MeetingQueue, SignedOutUntilTheSignedInAccountOwnsTheStore) {
  const std::string note =
      fmt::format(R"({{"kind":"note","meeting_id":"{}","body":"{{}}"}})", kMeetingA);
  EXPECT_EQ(queue_json(note).error(), MeetingQueueError::SignedOut);
  // Signed in, but no owner row yet.
  **capture_->owner.lock() = "usr_1";
  EXPECT_EQ(queue_json(note).error(), MeetingQueueError::SignedOut);
  sign_in("usr_2");
  **capture_->owner.lock() = "usr_1";  // owner differs from the signed-in account
  EXPECT_EQ(queue_json(note).error(), MeetingQueueError::SignedOut);
  sign_in("usr_1");
  EXPECT_EQ(queue_json(note).value(), 1u);
  EXPECT_EQ(meeting_queue_error_code(MeetingQueueError::SignedOut), "signed_out");
  EXPECT_EQ(meeting_queue_error_code(MeetingQueueError::Invalid), "invalid");
  EXPECT_EQ(meeting_queue_error_code(MeetingQueueError::OutboxUnavailable), "outbox_unavailable");
  EXPECT_EQ(meeting_queue_answer(7), R"({"waiting":7})");
}

TEST_F(MeetingQueue, OneBadLineWritesNoneAndEveryBadWriteIsInvalid) {
  sign_in("usr_1");
  const std::string good = line_id(1);
  const std::string bad_writes[] = {
      fmt::format(R"(["lines","{}",[["{}","{{}}"],["{}","[]"]]])", kMeetingA, good, line_id(2)),
      fmt::format(R"(["lines","{}",[["{}","{{}}"],["not-a-uuid","{{}}"]]])", kMeetingA, good),
      fmt::format(R"(["lines","{}",[["{}","{{}}"]]])", "0190a4c200007000800000000000000a", good),
      fmt::format(R"(["mark","{}","{}","\"text\""])", kMeetingA, kMeetingB),
      fmt::format(R"(["mark","{}","mark-1",null])", kMeetingA),
      fmt::format(R"(["note","{}","not json"])", kMeetingA),
      fmt::format(R"(["meeting","{}","[1]"])", kMeetingA),
      fmt::format(R"(["meeting","0190a4c2-0000-7000-8000-00000000000z","{{}}"])"),
  };
  for (const auto& text : bad_writes)
    EXPECT_EQ(queue_json(text).error(), MeetingQueueError::Invalid) << text;
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(MeetingQueue, KeysAndBodiesOfEachKind) {
  sign_in("usr_1");
  const std::string upper_line = "0190A4C2-1111-7000-8000-0000000000AB";
  const std::string upper_meeting = "0190A4C2-0000-7000-8000-0000000000FF";
  // Lines: ids lower-cased, a repeat in any case keeps the first body, in one op or two.
  EXPECT_EQ(queue_json(fmt::format(R"(["lines","{}",[["{}","{{\"n\":1}}"],["{}","{{\"n\":2}}"]]])",
                                   kMeetingA, upper_line, "0190a4c2-1111-7000-8000-0000000000ab"))
                .value(),
            1u);
  EXPECT_EQ(
      queue_json(fmt::format(R"(["lines","{}",[["{}","{{\"n\":3}}"]]])", kMeetingA, upper_line))
          .value(),
      1u);
  // Notes and meetings: the second body replaces the first at its position; ids kept as given.
  queue_json(fmt::format(R"(["note","{}","{{\"v\":1}}"])", upper_meeting));
  queue_json(fmt::format(R"(["meeting","{}"," {{\"v\":1}} "])", kMeetingA));
  queue_json(fmt::format(R"(["note","{}","{{\"v\":2}}"])", upper_meeting));
  // A mark to delete, then a body for it, in place.
  queue_json(
      fmt::format(R"({{"kind":"mark","meeting_id":"{}","mark_id":"{}"}})", kMeetingA, kMeetingB));
  EXPECT_EQ(rows().back(), fmt::format("mark {} usr_1 NULL", kMeetingB));
  queue_json(fmt::format(R"(["lines","{}",[]])", kMeetingA));  // empty: valid, writes nothing
  EXPECT_EQ(
      queue_json(fmt::format(R"(["mark","{}","{}","{{\"at\":5}}"])", kMeetingA, kMeetingB)).value(),
      4u);
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "line 0190a4c2-1111-7000-8000-0000000000ab usr_1 {\"n\":1}",
                        fmt::format("note {} usr_1 {{\"v\":2}}", upper_meeting),
                        fmt::format("meeting {} usr_1  {{\"v\":1}} ", kMeetingA),
                        fmt::format("mark {} usr_1 {{\"at\":5}}", kMeetingB),
                    }));
}

TEST_F(MeetingQueue, WaitingCountsOnlyThisAccountsRowsAndWakesTheUpload) {
  ASSERT_TRUE(conn().exec(fmt::format(
      "INSERT INTO ops (owner, meeting_id, kind, key, body) VALUES ('usr_9', '{}', 'note', '{}', "
      "'{{}}')",
      kMeetingB, kMeetingB)));
  // The claim would drop usr_9's row; set the owner by hand to keep it.
  **capture_->owner.lock() = "usr_1";
  ASSERT_TRUE(conn().exec("INSERT INTO meta (key, value) VALUES ('owner', 'usr_1')"));
  runtime::Runtime runtime;
  EXPECT_EQ(queue_json(fmt::format(R"(["note","{}","{{}}"])", kMeetingA)).value(), 1u);
  auto woken =
      runtime.block_on([](std::shared_ptr<MeetingCapture> c) -> boost::asio::awaitable<bool> {
        auto sleeper = std::make_shared<runtime::VirtualSleeper>();
        co_return co_await c->upload_wake.wait_for(*sleeper, std::chrono::nanoseconds(0));
      }(capture_));
  EXPECT_TRUE(*woken);
}

TEST_F(MeetingQueue, PoisonedLocks) {
  sign_in("usr_1");
  const std::string note = fmt::format(R"(["note","{}","{{}}"])", kMeetingA);
  capture_->store.poison_for_test();
  EXPECT_EQ(queue_json(note).error(), MeetingQueueError::OutboxUnavailable);
  capture_->owner.poison_for_test();
  EXPECT_EQ(queue_json(note).error(), MeetingQueueError::SignedOut);
}

TEST_F(MeetingQueue, ADatabaseFailureRollsBackAndAnswersOutboxUnavailable) {
  sign_in("usr_1");
  // A trigger that fails on the second line makes the first one's insert roll back too.
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER fail_second BEFORE INSERT ON ops WHEN (SELECT count(*) FROM ops) >= 1 "
      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END"));
  EXPECT_EQ(queue_json(fmt::format(R"(["lines","{}",[["{}","{{}}"],["{}","{{}}"]]])", kMeetingA,
                                   line_id(1), line_id(2)))
                .error(),
            MeetingQueueError::OutboxUnavailable);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(MeetingQueue, ClaimDropsOtherAccountsRowsAndLogsTheCount) {
  sign_in("usr_1");
  queue_json(fmt::format(R"(["note","{}","{{}}"])", kMeetingA));
  queue_json(fmt::format(R"(["lines","{}",[["{}","{{}}"],["{}","{{}}"]]])", kMeetingA, line_id(1),
                         line_id(2)));
  // Signing out keeps the rows and tells the captions thread.
  meeting_account_changed(*capture_, std::nullopt);
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_FALSE(capture_->owner.lock()->operator*().has_value());
  log::ScopedCapture logs;
  sign_in("usr_2");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(logs->messages(kMeetingLogTarget),
            (std::vector<std::string>{"another account's meeting writes deleted at sign-in: 3"}));
  EXPECT_EQ(*meeting_store_owner(**capture_->store.lock()), "usr_2");
  // Nothing left to drop: no log.
  sign_in("usr_2");
  EXPECT_EQ(logs->messages(kMeetingLogTarget).size(), 1u);

  std::vector<bool> signed_in;
  for (;;) {
    const auto message = captions_.try_receive();
    if (!message.has_value()) break;
    const auto* sent = std::get_if<captions_msg::SignedIn>(&message.value());
    signed_in.push_back(sent != nullptr && sent->signed_in);
  }
  EXPECT_EQ(signed_in, (std::vector<bool>{true, false, true, true}));
}

// The claim's statements as the database receives them, byte for byte.
TEST_F(MeetingQueue, ClaimRunsItsFixedStatements) {
  sign_in("usr_1");
  std::vector<std::string> run;
  const auto record = [](unsigned, void* context, void* statement, void*) -> int {
    static_cast<std::vector<std::string>*>(context)->emplace_back(
        sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  };
  ASSERT_EQ(sqlite3_trace_v2(conn().handle(), SQLITE_TRACE_STMT, record, &run), SQLITE_OK);
  sign_in("usr_2");
  ASSERT_EQ(sqlite3_trace_v2(conn().handle(), 0, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(run, (std::vector<std::string>{
                     "BEGIN DEFERRED",
                     "DELETE FROM ops WHERE owner <> ?1",
                     "INSERT INTO meta (key, value) VALUES ('owner', ?1)\n"
                     "             ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                     "COMMIT",
                 }));
}

TEST_F(MeetingQueue, AFailedClaimRollsBackAndLogsTheError) {
  sign_in("usr_1");
  queue_json(fmt::format(R"(["note","{}","{{}}"])", kMeetingA));
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER no_owner BEFORE UPDATE ON meta BEGIN SELECT RAISE(ABORT, 'stuck'); END"));
  log::ScopedCapture logs;
  meeting_store_claim(capture_->store, "usr_2");
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(logs->messages(kMeetingLogTarget), (std::vector<std::string>{"meeting outbox: stuck"}));
  capture_->store.poison_for_test();
  meeting_store_claim(capture_->store, "usr_2");  // skipped without a log
  EXPECT_EQ(logs->messages(kMeetingLogTarget).size(), 1u);
}

}  // namespace
}  // namespace uvy::app

namespace uvy::app {
namespace {

// The count a second connection sees, so the store's own kept count is not touched.
std::int64_t counted_elsewhere(const std::filesystem::path& file, const std::string& owner) {
  auto conn = sqlite::Connection::open(file, sqlite::kOpenReadWrite);
  auto s = conn->prepare("SELECT count(*) FROM ops WHERE owner = ?1");
  (void)s->bind(1, owner);
  (void)*s->step();
  return s->column_int64(0);
}

TEST_F(MeetingQueue, WaitingFollowsEveryKindOfWrite) {
  sign_in("usr_1");
  const auto file = dir_ / kMeetingsFileName;
  auto check = [&](std::string_view text) {
    auto answer = queue_json(text);
    const auto real = static_cast<std::uint64_t>(counted_elsewhere(file, "usr_1"));
    if (answer) {
      EXPECT_EQ(*answer, real) << text;
    }
    auto kept = meeting_ops_pending_count(**capture_->store.lock(), "usr_1");
    EXPECT_EQ(static_cast<std::uint64_t>(*kept), real) << text;
  };
  check(fmt::format(R"(["lines","{}",[["{}","{{}}"],["{}","{{}}"],["{}","{{}}"]]])", kMeetingA,
                    line_id(1), line_id(2), line_id(1)));
  check(fmt::format(R"(["note","{}","{{}}"])", kMeetingA));
  check(fmt::format(R"(["note","{}","{{\"v\":2}}"])", kMeetingA));
  check(fmt::format(R"(["lines","{}",[["{}","{{}}"],["{}","[]"]]])", kMeetingA, line_id(3),
                    line_id(4)));
  check(fmt::format(R"(["mark","{}","{}",null])", kMeetingA, kMeetingB));
  check(fmt::format(R"(["lines","{}",[["{}","{{}}"]]])", kMeetingA, line_id(5)));
  // Writes through the raw connection drop the kept count.
  ASSERT_TRUE(conn().exec("DELETE FROM ops WHERE kind = 'line'"));
  check(fmt::format(R"(["lines","{}",[["{}","{{}}"]]])", kMeetingA, line_id(6)));
  sign_in("usr_2");
  sign_in("usr_1");
  check(fmt::format(R"(["lines","{}",[["{}","{{}}"]]])", kMeetingA, line_id(7)));
}

}  // namespace
}  // namespace uvy::app
