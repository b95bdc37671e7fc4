#include "app/lib/account_claim.hpp"

#include <variant>

#include "app/meeting/meeting_capture.hpp"
#include "app/meeting/meeting_queue.hpp"
#include "platform/runtime/log.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace uvy::app {

namespace {

std::optional<std::string> owner_of(const host::SessionStatus& status) {
  if (const auto* signed_in = std::get_if<host::SignedIn>(&status)) return signed_in->user_id;
  return std::nullopt;
}

class CaptureClaimSide final : public MeetingClaimSide {
 public:
  explicit CaptureClaimSide(std::shared_ptr<MeetingCapture> capture)
      : capture_(std::move(capture)) {}
  void claim_store(std::string_view user_id) override {
    meeting_store_claim(capture_->store, user_id);
  }
  void set_owner(const std::optional<std::string>& owner) override {
    if (auto cell = capture_->owner.lock()) **cell = owner;
  }
  void send_signed_in(bool signed_in) override {
    (void)capture_->captions.send(captions_msg::SignedIn{signed_in});
  }
  void wake_upload() override { capture_->upload_wake.raise(); }

 private:
  std::shared_ptr<MeetingCapture> capture_;
};

enum class OutboxClaimOutcome : std::uint8_t { Claimed, Poisoned, Failed };

sqlite::Result<std::int64_t> run_counted(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
  return conn.changes();
}

// The lock is held for the database work only: the wake-up goes out after it is released.
OutboxClaimOutcome claim_outbox_locked(runtime::Guarded<Outbox>& outbox, std::string_view user_id) {
  sqlite::Result<OutboxClaimCounts> counts;
  {
    auto guard = outbox.lock();
    if (!guard) {
      log::error(kClaimLogTarget, "outbox lock poisoned: not claimed");
      return OutboxClaimOutcome::Poisoned;
    }
    counts = outbox_claim((*guard)->conn, user_id);
  }
  if (!counts) {
    log::error(kClaimLogTarget, "{}",
               outbox_error_display(OutboxError{OutboxError::Sqlite{std::move(counts.error())}}));
    return OutboxClaimOutcome::Failed;
  }
  if (counts->not_uploaded + counts->uploaded > 0) {
    log::warn(kClaimLogTarget,
              "another account's events deleted at sign-in: {} not uploaded, {} uploaded",
              counts->not_uploaded, counts->uploaded);
  }
  return OutboxClaimOutcome::Claimed;
}

}  // namespace

std::shared_ptr<MeetingClaimSide> meeting_claim_side(std::shared_ptr<MeetingCapture> capture) {
  return std::make_shared<CaptureClaimSide>(std::move(capture));
}

sqlite::Result<OutboxClaimCounts> outbox_claim(sqlite::Connection& conn, std::string_view user_id) {
  // Immediate, so no other writer gets in between the owner read and the owner write.
  auto tx = sqlite::Transaction::begin(conn, kClaimBegin);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto stored = outbox_read_owner(conn);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && **stored == user_id) {
    tx->rollback();
    return OutboxClaimCounts{};
  }
  auto pending = run_counted(conn, kClaimDeletePending);
  if (!pending) return std::unexpected(std::move(pending.error()));
  auto uploaded = run_counted(conn, kClaimDeleteAll);
  if (!uploaded) return std::unexpected(std::move(uploaded.error()));
  auto write = conn.prepare(kClaimWriteOwner);
  if (!write) return std::unexpected(std::move(write.error()));
  if (auto r = write->bind(1, "owner"); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write->bind(2, user_id); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write->run(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return OutboxClaimCounts{*pending, *uploaded};
}

boost::asio::awaitable<void> account_claim_task(runtime::WatchReceiver<host::SessionStatus> session,
                                                TrackerSender tracker,
                                                std::shared_ptr<runtime::Guarded<Outbox>> outbox,
                                                runtime::WakeSignal upload_wake,
                                                std::shared_ptr<MeetingClaimSide> meeting,
                                                AccountClaimOptions options) {
  // Outer empty: no claim has run yet, so the first pass always acts.
  std::optional<std::optional<std::string>> last_claimed;
  host::SessionStatus status = session.current();
  for (;;) {
    std::optional<std::string> owner = owner_of(status);
    bool retry = false;
    if (!last_claimed || *last_claimed != owner) {
      bool outbox_ok = true;
      if (owner) {
        auto outcome = claim_outbox_locked(*outbox, *owner);
        if (outcome == OutboxClaimOutcome::Claimed) upload_wake.raise();
        // A poisoned lock never heals, so only a database error is worth another try.
        outbox_ok = outcome != OutboxClaimOutcome::Failed;
      }
      (void)tracker.send(tracker_msg::SetOwner{std::nullopt, owner});
      if (owner) meeting->claim_store(*owner);
      meeting->set_owner(owner);
      meeting->send_signed_in(owner.has_value());
      meeting->wake_upload();
      // Remembered only once the outbox holds the owner. After a failure nothing counts as
      // claimed: the tracker and meeting side were told this owner, so whatever the session
      // shows next (the earlier owner included) must be claimed and told again.
      if (outbox_ok) {
        last_claimed = owner;
      } else {
        last_claimed.reset();
        retry = true;
      }
    }
    std::optional<runtime::Deadline> deadline;
    if (retry && options.sleeper) {
      deadline = runtime::Deadline::after(*options.sleeper, options.retry_delay);
    }
    auto next = co_await session.changed_until(deadline);
    if (next) {
      status = std::move(*next);
    } else if (next.error() == runtime::RecvError::TimedOut) {
      status = session.current();
    } else {
      co_return;
    }
  }
}

}  // namespace uvy::app
