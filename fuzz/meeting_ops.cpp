// The meeting window's writes: the op reader, and the queue that stores what it takes. Whatever
// the op, the queue stores only UUID keys and object bodies, for the signed-in account alone.
#include "app/meeting/meeting_capture.hpp"
#include "app/meeting/meeting_queue.hpp"
#include "app/meeting/meeting_store.hpp"
#include "core/json/reader.hpp"
#include "core/sqlite/sqlite.hpp"
#include "fuzz/support/check.hpp"

namespace {

using namespace uvy;

constexpr std::string_view kUser = "user-1";

app::MeetingCapture& capture() {
  static app::MeetingCapture* made = [] {
    auto conn = sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate);
    FUZZ_CHECK(conn.has_value());
    auto store = app::meeting_store_open(std::move(*conn));
    FUZZ_CHECK(store.has_value());
    auto* capture = new app::MeetingCapture({}, app::MeetingWatch{}, std::move(*store));
    app::meeting_account_changed(*capture, std::string(kUser));
    return capture;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  const auto op = app::meeting_op_from_json(*value);
  if (!op) return 0;
  app::MeetingCapture& meeting = capture();
  const auto queued = app::meeting_queue(meeting, *op);
  FUZZ_CHECK(queued || queued.error() == app::MeetingQueueError::Invalid);

  auto store = meeting.store.lock();
  FUZZ_CHECK(store.has_value());
  sqlite::Connection& conn = (*store)->conn();
  std::size_t count = 0;
  {
    auto rows = conn.prepare("SELECT owner, meeting_id, kind, key, body FROM ops");
    FUZZ_CHECK(rows.has_value());
    while (true) {
      auto more = rows->step();
      FUZZ_CHECK(more.has_value());
      if (!*more) break;
      ++count;
      FUZZ_CHECK(rows->column_text(0) == kUser);
      FUZZ_CHECK(app::is_uuid_text(rows->column_text(1)));
      FUZZ_CHECK(app::is_uuid_text(rows->column_text(3)));
      if (const auto body = rows->column_optional_text(4))
        FUZZ_CHECK(app::is_json_object_text(*body));
    }
  }
  FUZZ_CHECK(!queued || *queued == count);
  // Each input starts from an empty queue.
  FUZZ_CHECK(conn.exec("DELETE FROM ops").has_value());
  return 0;
}
