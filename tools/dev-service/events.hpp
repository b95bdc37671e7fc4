#pragma once

// The service's event store and tracking settings: POST /v1/events, GET and PATCH
// /v1/me/settings, with faults a test can script.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/clock.hpp"

namespace uvy::dev {

class DevService;

// One event as the store keeps it.
struct StoredEvent {
  std::string id;
  std::string seq;  // the service's sequence text
  std::string user_id;
  std::string json;  // the event object as it was sent (compact)
};

// What one POST /v1/events meets.
enum class EventsFault : std::uint8_t {
  None,
  DropBeforeHead,  // the connection closes before any answer; nothing is applied
  CutAnswer,       // applied, then the answer is cut mid-body
  ApplyThenDrop,   // applied, then the connection closes before any answer
  ServerError,     // 503; nothing is applied
  Stall,           // the answer comes after the stall time
};

// Thread-safe.
class DevEvents {
 public:
  explicit DevEvents(runtime::WallClock clock) : clock_(std::move(clock)) {}

  // Batches whose body is larger than this are answered 413 and not applied.
  void set_body_limit(std::optional<std::size_t> bytes);
  // Faults for the next batches, in order; after them, `picker` (when set) decides.
  void enqueue_fault(EventsFault fault);
  void set_fault_picker(std::function<EventsFault()> picker);
  void set_stall(std::chrono::milliseconds stall);
  // Faults queued and not yet met by a batch.
  std::size_t queued_faults() const;

  std::vector<StoredEvent> stored() const;  // in seq order
  std::size_t stored_count() const;
  // Batches that reached the store (applied or not).
  std::size_t batches() const;
  // Batches applied and answered in full, without a fault.
  std::size_t answered() const;

  struct Tracking {
    bool paused = false;
    std::optional<std::int64_t> changed_at_ms;
    bool operator==(const Tracking&) const = default;
  };
  // None: the settings answer carries "tracking": null.
  void set_tracking(std::optional<Tracking> tracking);
  std::optional<Tracking> tracking() const;
  // The pause bodies taken by PATCH, as sent.
  std::vector<std::string> patches() const;

  // The handlers' side.
  struct Applied {
    std::string answer;  // the answer body
    EventsFault fault = EventsFault::None;
    std::chrono::milliseconds stall{0};
  };
  std::optional<Applied> take_batch(const std::string& user_id, const std::string& body,
                                    std::uint16_t* refused_status);
  std::string settings_json() const;
  bool patch(const std::string& body);

 private:
  EventsFault next_fault();

  runtime::WallClock clock_;
  mutable std::mutex mutex_;
  std::optional<std::size_t> body_limit_;
  std::deque<EventsFault> faults_;
  std::function<EventsFault()> picker_;
  std::chrono::milliseconds stall_{200};
  std::vector<StoredEvent> stored_;
  std::map<std::string, std::size_t> by_id_;
  std::uint64_t next_seq_ = 1;
  std::size_t batches_ = 0;
  std::size_t answered_ = 0;
  std::optional<Tracking> tracking_ = Tracking{};
  std::vector<std::string> patches_;
};

// Routes POST /v1/events, GET and PATCH /v1/me/settings (replacing earlier routes): 401 without a
// known access token. A batch {"events": [...]} is answered {"server_time", "results"}: each
// event "created" with a new seq, "duplicate" with its first seq when its id is held already, or
// "rejected" ("invalid") when it lacks a text id or one of its members.
std::shared_ptr<DevEvents> install_event_handlers(
    DevService& service, runtime::WallClock clock = runtime::system_wall_clock());
// The same on a store that outlives the service: a restarted service keeps its events.
void install_event_handlers(DevService& service, std::shared_ptr<DevEvents> events);

}  // namespace uvy::dev
