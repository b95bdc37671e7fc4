// Stored event payloads: what the reader takes writes back to a text it reads the same, and the
// upload record built from it is JSON that nlohmann reads.
#include <nlohmann/json.hpp>

#include "core/events/event.hpp"
#include "core/events/event_json.hpp"
#include "core/json/reader.hpp"
#include "fuzz/support/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  if (size == 0) return 0;
  // The first byte picks the kind, with a few names that are none.
  constexpr std::string_view kNames[] = {"desktop_window", "desktop_afk", "desktop_call",
                                         "place",          "Place",       ""};
  const std::string_view kind = kNames[data[0] % std::size(kNames)];
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  const auto read = read_event_data(kind, text);
  if (!read) return 0;
  const auto named = event_kind_from_name(kind);
  FUZZ_CHECK(named && *named == event_kind(*read));

  const std::string stored = encode_event_data(*read);
  const auto again = read_event_data(kind, stored);
  FUZZ_CHECK(again && *again == *read);
  FUZZ_CHECK(encode_event_data(*again) == stored);

  std::string upload;
  write_upload_event_json(
      UploadEvent{"0b7e8a52-6d2f-4c1a-9e3b-5f8d2a1c7e90", "2026-01-02T03:04:05.678Z", 1000, *read},
      upload);
  const auto parsed = json::parse(upload);
  FUZZ_CHECK(parsed && parsed->is_object());
  FUZZ_CHECK(nlohmann::json::accept(upload));
  FUZZ_CHECK((*parsed)["source"] == kind);
  return 0;
}
