// The service's answers to the upload cycle: the settings answer, and the results of a batch
// applied to a real outbox. "@0", "@1" and "@2" in the input stand for the ids of the batch's
// three events, so that results can name them.
#include <unistd.h>

#include <filesystem>

#include "app/lib/account_claim.hpp"
#include "app/upload/upload_wire.hpp"
#include "core/json/document.hpp"
#include "core/outbox/outbox.hpp"
#include "core/outbox/outbox_upload.hpp"
#include "fuzz/support/check.hpp"

namespace {

using namespace uvy;

Outbox& outbox() {
  static Outbox* made = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("uvy-fuzz-upload-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = outbox_open(
        dir, [] { return std::int64_t{1767225600000}; },
        [](std::span<std::uint8_t> bytes) {
          for (auto& b : bytes) b = 0x5a;
          return true;
        });
    FUZZ_CHECK(opened.has_value());
    FUZZ_CHECK(app::outbox_claim(opened->conn, "user-1").has_value());
    return new Outbox(std::move(*opened));
  }();
  return *made;
}

std::string with_ids(std::string_view text, const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '2') {
      out += ids[static_cast<std::size_t>(text[i + 1] - '0')];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::int64_t count_rows(sqlite::Connection& conn, std::string_view sql) {
  auto statement = conn.prepare(sql);
  FUZZ_CHECK(statement.has_value());
  auto row = statement->step();
  FUZZ_CHECK(row.has_value() && *row);
  return statement->column_int64(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto settings = app::read_settings_answer(text)) FUZZ_CHECK(json::parse_document(text));

  Outbox& box = outbox();
  FUZZ_CHECK(box.conn.exec("DELETE FROM outbox_events").has_value());
  const std::vector<ActivityEvent> events(
      3, ActivityEvent{DesktopAfkData{AfkStatus::Afk}, 1767225500000, 1000});
  auto ids = outbox_append(box, "user-1", events);
  if (!ids) std::fprintf(stderr, "%s\n", outbox_error_display(ids.error()).c_str());
  FUZZ_CHECK(ids && ids->size() == 3);
  auto batch = outbox_read_pending(box.conn, 10);
  FUZZ_CHECK(batch && batch->size() == 3);

  const std::string body = with_ids(text, *ids);
  const auto answer = app::read_event_batch_response(body);
  if (!answer) return 0;
  auto tally = outbox_apply_results(box, *batch, answer->results, 1767225600000);
  FUZZ_CHECK(tally.has_value());
  std::uint64_t rejected = 0;
  for (const auto& [reason, count] : tally->rejected_by_reason) rejected += count;
  // Each row of the batch is decided once, or left pending.
  FUZZ_CHECK(tally->marked + rejected + tally->missing == batch->size());
  FUZZ_CHECK(tally->marked + rejected + tally->unmatched <= answer->results.size());
  const auto pending =
      count_rows(box.conn, "SELECT count(*) FROM outbox_events WHERE uploaded_at_ms IS NULL");
  const auto uploaded =
      count_rows(box.conn, "SELECT count(*) FROM outbox_events WHERE uploaded_at_ms IS NOT NULL");
  FUZZ_CHECK(static_cast<std::uint64_t>(pending) == tally->missing);
  FUZZ_CHECK(static_cast<std::uint64_t>(uploaded) == tally->marked);
  return 0;
}
