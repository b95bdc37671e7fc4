#include "app/lib/account_claim.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/meeting/meeting_capture.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/meeting/meeting_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace uvy::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::uvy::test_support::TempDir;

// Records what the claim tells the meeting side, in order; one "wake" ends each pass.
class RecordingMeeting final : public MeetingClaimSide {
 public:
  void claim_store(std::string_view user_id) override { add("claim " + std::string(user_id)); }
  void set_owner(const std::optional<std::string>& owner) override {
    add("owner " + owner.value_or("-"));
  }
  void send_signed_in(bool signed_in) override { add(signed_in ? "signed in" : "signed out"); }
  void wake_upload() override {
    add("wake");
    std::lock_guard lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }

  bool wait_passes(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return passes_ >= count; });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  int passes_ = 0;
};

host::SessionStatus signed_in(std::string user, std::string device = "d1") {
  return host::SignedIn{std::move(user), std::move(device)};
}

struct ClaimFixture {
  TempDir dir;
  std::shared_ptr<runtime::Guarded<Outbox>> outbox;
  runtime::WatchSender<host::SessionStatus> session;
  runtime::WatchReceiver<host::SessionStatus> session_rx;
  TrackerReceiver tracker_rx;
  TrackerSender tracker_tx;
  runtime::WakeSignal upload_wake;
  std::shared_ptr<RecordingMeeting> meeting = std::make_shared<RecordingMeeting>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  log::ScopedCapture logs;
  runtime::Runtime rt;
  int passes = 0;

  explicit ClaimFixture(host::SessionStatus initial = host::SignedOut{}) {
    auto opened = outbox_open(dir.path());
    EXPECT_TRUE(opened);
    // No waiting on a locked database: a competing writer makes the claim fail at once.
    EXPECT_TRUE(opened->conn.set_busy_timeout(0));
    outbox = std::make_shared<runtime::Guarded<Outbox>>(std::move(*opened));
    auto [tx, rx] = runtime::watch<host::SessionStatus>(std::move(initial));
    session = std::move(tx);
    session_rx = std::move(rx);
    auto [ttx, trx] = runtime::channel<TrackerMessage>();
    tracker_tx = std::move(ttx);
    tracker_rx = std::move(trx);
  }

  void start(std::shared_ptr<MeetingClaimSide> side = nullptr) {
    if (!side) side = meeting;
    rt.spawn_detached(account_claim_task(session_rx, tracker_tx, outbox, upload_wake, side,
                                         {.sleeper = sleeper, .retry_delay = 5000ms}));
    tracker_tx = {};
  }

  // Waits for the next pass to finish and gives the owner it sent to the tracker.
  std::optional<std::string> next_pass() {
    EXPECT_TRUE(meeting->wait_passes(++passes));
    auto message = tracker_rx.wait_for(*rt.sleeper(), 5s);
    EXPECT_TRUE(message);
    if (!message) return "no message";
    auto* set_owner = std::get_if<tracker_msg::SetOwner>(&*message);
    EXPECT_NE(set_owner, nullptr);
    EXPECT_FALSE(set_owner != nullptr && set_owner->reply.has_value());
    return set_owner ? set_owner->owner : "other message";
  }

  bool upload_woken() {
    auto wait = upload_wake.wait_for(*rt.sleeper(), 50ms);
    return rt.block_on(std::move(wait)).value();
  }

  std::optional<std::string> stored_owner() {
    auto guard = outbox->lock();
    return outbox_read_owner((*guard)->conn).value();
  }

  void add_rows(int pending, int uploaded) {
    auto guard = outbox->lock();
    static int next = 0;
    for (int i = 0; i < pending + uploaded; ++i) {
      auto stmt = (*guard)->conn.prepare(
          "INSERT INTO outbox_events (id, source, started_at_ms, duration_ms, data, "
          "created_at_ms, uploaded_at_ms) VALUES (?1, 'window', 1, 1, '{}', 1, ?2)");
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->bind(1, "id-" + std::to_string(next++)));
      if (i < pending) {
        ASSERT_TRUE(stmt->bind(2, std::nullopt));
      } else {
        ASSERT_TRUE(stmt->bind(2, std::int64_t{5}));
      }
      ASSERT_TRUE(stmt->run());
    }
  }

  std::int64_t rows() {
    auto guard = outbox->lock();
    auto stmt = (*guard)->conn.prepare("SELECT count(*) FROM outbox_events");
    EXPECT_TRUE(stmt->step().value());
    return stmt->column_int64(0);
  }

  std::vector<std::string> warnings_and_errors() {
    std::vector<std::string> out;
    for (const auto& record : logs->records()) {
      if (record.level <= log::Level::Warn && record.target == kClaimLogTarget) {
        out.push_back(record.message);
      }
    }
    return out;
  }
};

using Calls = std::vector<std::string>;

TEST(AccountClaim, StartSignedOutTouchesNoStoreThenASecondAccountEmptiesTheOutbox) {
  ClaimFixture fx;
  fx.start();
  EXPECT_EQ(fx.next_pass(), std::nullopt);
  EXPECT_EQ(fx.meeting->take(), (Calls{"owner -", "signed out", "wake"}));
  EXPECT_FALSE(fx.upload_woken());
  EXPECT_EQ(fx.stored_owner(), std::nullopt);

  // A fresh install: nothing to delete, no warning, the owner row written.
  fx.session.send(signed_in("A"));
  EXPECT_EQ(fx.next_pass(), "A");
  EXPECT_EQ(fx.meeting->take(), (Calls{"claim A", "owner A", "signed in", "wake"}));
  EXPECT_TRUE(fx.upload_woken());
  EXPECT_EQ(fx.stored_owner(), "A");
  EXPECT_TRUE(fx.warnings_and_errors().empty());

  fx.add_rows(3, 10);
  fx.session.send(signed_in("B"));
  EXPECT_EQ(fx.next_pass(), "B");
  EXPECT_EQ(fx.meeting->take(), (Calls{"claim B", "owner B", "signed in", "wake"}));
  EXPECT_TRUE(fx.upload_woken());
  EXPECT_EQ(fx.stored_owner(), "B");
  EXPECT_EQ(fx.rows(), 0);
  EXPECT_EQ(fx.warnings_and_errors(),
            (Calls{"another account's events deleted at sign-in: 3 not uploaded, 10 uploaded"}));
}

TEST(AccountClaim, SigningOutAndBackInDeletesNothingAndARefreshDoesNothing) {
  ClaimFixture fx(signed_in("A"));
  fx.start();
  EXPECT_EQ(fx.next_pass(), "A");
  fx.add_rows(2, 4);
  (void)fx.upload_woken();

  fx.session.send(host::SignedOut{host::SignedOutReason::SignedOut});
  EXPECT_EQ(fx.next_pass(), std::nullopt);
  EXPECT_EQ(fx.meeting->take(),
            (Calls{"claim A", "owner A", "signed in", "wake", "owner -", "signed out", "wake"}));
  EXPECT_FALSE(fx.upload_woken());

  // Another sign-out reason is no new owner.
  fx.session.send(host::SignedOut{std::nullopt});
  fx.session.send(signed_in("A"));
  EXPECT_EQ(fx.next_pass(), "A");
  EXPECT_EQ(fx.meeting->take(), (Calls{"claim A", "owner A", "signed in", "wake"}));
  EXPECT_TRUE(fx.upload_woken());

  // The same account on a new device: no claim, no message; the next real change comes next.
  fx.session.send(signed_in("A", "d2"));
  fx.session.send(signed_in("C", "d2"));
  EXPECT_EQ(fx.next_pass(), "C");
  EXPECT_EQ(fx.meeting->take(), (Calls{"claim C", "owner C", "signed in", "wake"}));
  EXPECT_EQ(fx.stored_owner(), "C");
  EXPECT_EQ(fx.warnings_and_errors(),
            (Calls{"another account's events deleted at sign-in: 2 not uploaded, 4 uploaded"}));
}

TEST(AccountClaim, ADatabaseErrorIsTriedAgainLaterOrAtTheNextSessionChange) {
  for (bool by_session_change : {false, true}) {
    SCOPED_TRACE(by_session_change ? "at the next session change" : "after the delay");
    ClaimFixture fx;
    fx.add_rows(1, 0);
    // Another writer holds the database: the claim's immediate transaction cannot begin.
    auto other = sqlite::Connection::open(fx.dir.path() / kOutboxFileName, sqlite::kOpenReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    fx.start();
    EXPECT_EQ(fx.next_pass(), std::nullopt);
    fx.session.send(signed_in("A"));
    EXPECT_EQ(fx.next_pass(), "A");
    EXPECT_FALSE(fx.upload_woken());
    EXPECT_EQ(fx.warnings_and_errors(), (Calls{"outbox database: database is locked"}));
    EXPECT_EQ(fx.rows(), 1);  // rolled back: nothing lost
    ASSERT_TRUE(other->exec("ROLLBACK"));

    if (by_session_change) {
      fx.session.send(signed_in("A", "d2"));
    } else {
      ASSERT_TRUE(fx.sleeper->wait_armed(1));
      fx.sleeper->advance(4999ms);
      EXPECT_EQ(fx.sleeper->armed(), 1u);
      fx.sleeper->advance(1ms);
    }
    EXPECT_EQ(fx.next_pass(), "A");
    EXPECT_TRUE(fx.upload_woken());
    EXPECT_EQ(fx.stored_owner(), "A");
    EXPECT_EQ(fx.rows(), 0);
    // Claimed: no further retry is waiting.
    EXPECT_EQ(fx.sleeper->armed(), 0u);
  }
}

// B's claim fails, then B signs out and A signs back in before the task wakes: the task sees A
// again, and A must be claimed, or the tracker and meeting side stay on B all session.
TEST(AccountClaim, AfterAFailedClaimTheNextSessionIsClaimedEvenWhenItIsTheEarlierOwner) {
  ClaimFixture fx(signed_in("A"));
  fx.start();
  EXPECT_EQ(fx.next_pass(), "A");
  (void)fx.meeting->take();
  auto other = sqlite::Connection::open(fx.dir.path() / kOutboxFileName, sqlite::kOpenReadWrite);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  fx.session.send(signed_in("B"));
  EXPECT_EQ(fx.next_pass(), "B");
  EXPECT_EQ(fx.stored_owner(), "A");  // B's claim rolled back
  ASSERT_TRUE(other->exec("ROLLBACK"));
  (void)fx.meeting->take();

  fx.session.send(signed_in("A"));
  EXPECT_EQ(fx.next_pass(), "A");
  EXPECT_EQ(fx.meeting->take(), (Calls{"claim A", "owner A", "signed in", "wake"}));
  EXPECT_EQ(fx.stored_owner(), "A");
  // A claimed: no retry of B's failed claim is left waiting.
  EXPECT_EQ(fx.sleeper->armed(), 0u);
}

TEST(AccountClaim, APoisonedOutboxLockIsLoggedOnceAndTheOthersStillLearnTheOwner) {
  ClaimFixture fx;
  fx.outbox->poison_for_test();
  fx.start();
  EXPECT_EQ(fx.next_pass(), std::nullopt);
  fx.session.send(signed_in("A"));
  EXPECT_EQ(fx.next_pass(), "A");
  EXPECT_EQ(fx.meeting->take(),
            (Calls{"owner -", "signed out", "wake", "claim A", "owner A", "signed in", "wake"}));
  EXPECT_FALSE(fx.upload_woken());
  EXPECT_EQ(fx.warnings_and_errors(), (Calls{"outbox lock poisoned: not claimed"}));
  // A lock that never heals is not retried.
  EXPECT_EQ(fx.sleeper->armed(), 0u);
}

TEST(AccountClaim, EndsWhenTheSessionWatchCloses) {
  ClaimFixture fx;
  auto task = fx.rt.spawn(account_claim_task(fx.session_rx, fx.tracker_tx, fx.outbox,
                                             fx.upload_wake, fx.meeting, {.sleeper = fx.sleeper}));
  fx.session_rx = {};
  fx.tracker_tx = {};
  EXPECT_EQ(fx.next_pass(), std::nullopt);
  fx.session = {};
  EXPECT_TRUE(task.join_blocking());
}

class AccountClaimMeeting : public testing::MeetingStoreFixture {};

TEST_F(AccountClaimMeeting, TheMeetingSideLearnsEachOwnerAndLosesAnotherAccountsWrites) {
  ClaimFixture fx;
  sign_in("A");
  queue_json(fmt::format(R"(["note","{}","{{}}"])", testing::kMeetingA));
  auto signed_in_sent = [&] {
    auto message = captions_.wait_for(*fx.rt.sleeper(), 5s);
    auto* sent = message ? std::get_if<captions_msg::SignedIn>(&*message) : nullptr;
    EXPECT_NE(sent, nullptr);
    return sent != nullptr && sent->signed_in;
  };
  (void)signed_in_sent();  // the fixture's own sign-in
  fx.start(meeting_claim_side(capture_));
  EXPECT_FALSE(signed_in_sent());
  EXPECT_EQ(**capture_->owner.lock(), std::nullopt);
  EXPECT_EQ(rows().size(), 1u);  // signed out: nothing deleted

  fx.session.send(signed_in("B"));
  EXPECT_TRUE(signed_in_sent());
  EXPECT_EQ(**capture_->owner.lock(), "B");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(fx.logs->messages(kMeetingLogTarget),
            (std::vector<std::string>{"another account's meeting writes deleted at sign-in: 1"}));
}

}  // namespace
}  // namespace uvy::app
