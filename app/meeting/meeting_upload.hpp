#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/app_api_client.hpp"
#include "app/meeting/meeting_capture.hpp"
#include "host/event_sink.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/sleeper.hpp"

// The meeting upload loop: empties the meeting store into the service, oldest row first.
namespace uvy::app {

inline constexpr std::uint64_t kMeetingRequestTimeoutMs = 120000;
// A lines request body stays within this unless its first line alone is larger.
inline constexpr std::size_t kMeetingLinesBodyLimit = 2097152;
// Lines joined into one request at most; a 413 halves it for the rest of the pass.
inline constexpr std::size_t kMeetingLinesPerRequest = 500;
inline constexpr std::string_view kMeetingUploadEvent = "meeting://upload";
inline constexpr std::string_view kMeetingWindowLabel = "meeting";

// One row of `ops` as the loop reads it.
struct MeetingOpRow {
  std::string meeting_id;
  std::string kind;
  std::string key;
  std::int64_t seq = 0;
  std::optional<std::string> body;
};

// One HTTP request built from one row, or from a run of lines of one meeting.
struct MeetingRequest {
  std::vector<std::int64_t> seqs;
  std::string meeting_id;
  std::string path;
  std::optional<std::string> body;
  host::HttpMethod method = host::HttpMethod::Put;
  // Offset and length in `body` of each row's own body, in the order of `seqs`; none for a mark
  // that is to be deleted. A row is deleted after the answer only while it still holds it.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> row_bodies;
};

// Builds a request row by row, in seq order.
class MeetingRequestBuilder {
 public:
  // At most `max_lines` lines are joined into one request.
  explicit MeetingRequestBuilder(std::size_t max_lines = kMeetingLinesPerRequest)
      : max_lines_(max_lines) {}
  // The first row is always taken; after it only lines of the same meeting that keep the body
  // within the limit. False: the row is not part of this request and the walk ends.
  bool add(std::int64_t seq, std::string_view meeting_id, std::string_view kind,
           std::string_view key, std::optional<std::string_view> body);
  bool empty() const { return request_.seqs.empty(); }
  MeetingRequest finish();

 private:
  MeetingRequest request_;
  std::size_t max_lines_;
  bool lines_ = false;
  bool closed_ = false;
};

std::optional<MeetingRequest> meeting_request_from_rows(std::span<const MeetingOpRow> rows);

// What an answer means for the rows of its request.
enum class MeetingAnswerClass : std::uint8_t {
  Sent,
  Refresh,
  GoneCaptureOff,
  GoneDeleted,
  Retry,
  Dropped,
};

// `error` is the "error" text of the answer's error body, when it has one.
MeetingAnswerClass classify_meeting_answer(std::uint16_t status,
                                           std::optional<std::string_view> error);

// Uniform in [base/2, base) for base = min(5000 << min(failures, 30), 300000) ms; `fraction` is in
// [0, 1).
std::uint64_t meeting_backoff_delay_ms(std::uint32_t failures, double fraction);

enum class MeetingPassEnd : std::uint8_t { Idle, Failed, SignedOut };

// One drain of the signed-in account's rows; publishes the status unless nobody is signed in.
boost::asio::awaitable<MeetingPassEnd> meeting_upload_pass(host::EventSink& events,
                                                           const AppApiClient& api,
                                                           MeetingCapture& capture);

struct MeetingUploadOptions {
  // Timers of the retry wait; the runtime's own in production.
  std::shared_ptr<runtime::Sleeper> sleeper;
  runtime::WallClock clock = runtime::system_wall_clock();
  // A fraction in [0, 1) for the backoff; a generator seeded from the system when empty.
  std::function<double()> random_fraction;
};

// Never returns: waits for the store's wake-up (or a due retry), runs a pass, and after a failed
// pass arms the retry with the backoff.
boost::asio::awaitable<void> meeting_upload_loop(std::shared_ptr<host::EventSink> events,
                                                 std::shared_ptr<AppApiClient> api,
                                                 std::shared_ptr<MeetingCapture> capture,
                                                 MeetingUploadOptions options);

}  // namespace uvy::app
