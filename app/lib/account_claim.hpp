#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/base/tracker_message.hpp"
#include "core/outbox/outbox.hpp"
#include "host/session/session_records.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/wake_signal.hpp"
#include "platform/runtime/watch.hpp"

// Makes the local stores belong to whoever signs in, and tells the tracker, the caption watcher
// and both upload loops who that is.
namespace uvy::app {

inline constexpr std::string_view kClaimLogTarget = "uvy_desktop_lib";

inline constexpr std::string_view kClaimBegin = "BEGIN IMMEDIATE";
inline constexpr std::string_view kClaimDeletePending =
    "DELETE FROM outbox_events WHERE uploaded_at_ms IS NULL";
inline constexpr std::string_view kClaimDeleteAll = "DELETE FROM outbox_events";
inline constexpr std::string_view kClaimWriteOwner =
    "INSERT INTO outbox_meta (key, value) VALUES (?1, ?2)\n"
    "             ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// The meeting side as the claim uses it: the meeting store's claim (with its own logs), the
// current-owner cell, the caption watcher's channel and the meeting upload wake-up.
class MeetingClaimSide {
 public:
  virtual ~MeetingClaimSide() = default;
  virtual void claim_store(std::string_view user_id) = 0;
  // Leaves the cell as it is when its lock is poisoned.
  virtual void set_owner(const std::optional<std::string>& owner) = 0;
  // `CaptionsMessage` `SignedIn`; a watcher that has ended is ignored.
  virtual void send_signed_in(bool signed_in) = 0;
  virtual void wake_upload() = 0;
};

struct MeetingCapture;

// The meeting side of the running application.
std::shared_ptr<MeetingClaimSide> meeting_claim_side(std::shared_ptr<MeetingCapture> capture);

struct OutboxClaimCounts {
  std::int64_t not_uploaded = 0;
  std::int64_t uploaded = 0;
  bool operator==(const OutboxClaimCounts&) const = default;
};

// One immediate transaction: an outbox already owned by `user_id` is left as it is (0 and 0);
// any other is emptied and given the new owner. A failure rolls everything back.
sqlite::Result<OutboxClaimCounts> outbox_claim(sqlite::Connection& conn, std::string_view user_id);

struct AccountClaimOptions {
  // A claim that failed on a database error is tried again after this long, or at once when
  // the session changes.
  std::shared_ptr<runtime::Sleeper> sleeper;
  std::chrono::milliseconds retry_delay{5000};
};

// Follows the session watch until it closes. The first pass runs at once.
boost::asio::awaitable<void> account_claim_task(runtime::WatchReceiver<host::SessionStatus> session,
                                                TrackerSender tracker,
                                                std::shared_ptr<runtime::Guarded<Outbox>> outbox,
                                                runtime::WakeSignal upload_wake,
                                                std::shared_ptr<MeetingClaimSide> meeting,
                                                AccountClaimOptions options);

}  // namespace uvy::app
