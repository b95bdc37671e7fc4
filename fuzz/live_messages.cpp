// Live messages: what the filter passes is forwarded as JSON text that reads back the same, and
// the upload loop's settings wake-up agrees with it.
#include "app/upload/settings_message.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "fuzz/support/check.hpp"
#include "host/live/live_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  const std::string_view text = fuzz::as_text(data, size);
  const auto message = host::filter_live_message(text);
  const bool settings = app::is_settings_changed_message(text);
  if (settings) {
    FUZZ_CHECK(message && (*message)["type"] == "account_changed" &&
               (*message)["what"] == "settings");
  }
  if (!message) return 0;
  FUZZ_CHECK(message->is_object() && (*message)["type"].is_string());
  const std::string forwarded = json::to_text(*message);
  const auto again = json::parse(forwarded);
  FUZZ_CHECK(again && *again == *message);
  FUZZ_CHECK(host::filter_live_message(forwarded) == message);
  return 0;
}
