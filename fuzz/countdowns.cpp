// The countdown the front end hands over: its reader, and the menu-bar text and notification
// made from whatever times it holds.
#include <fuzzer/FuzzedDataProvider.h>

#include "app/countdown/countdown.hpp"
#include "app/countdown/countdown_in.hpp"
#include "core/json/reader.hpp"
#include "core/time/time.hpp"
#include "fuzz/support/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  FuzzedDataProvider provider(data, size);
  const auto now = provider.ConsumeIntegralInRange<std::int64_t>(0, kRfc3339MaxMs);
  const auto late = provider.ConsumeIntegral<std::int64_t>();
  const auto duration = provider.ConsumeIntegral<std::int64_t>();
  const std::string text = provider.ConsumeRemainingBytesAsString();

  (void)app::countdown_duration(duration, false);
  (void)app::countdown_duration(duration, true);
  const auto value = json::parse(text);
  if (!value) return 0;
  const auto read = app::read_countdown_argument(&*value);
  if (!read || !*read) return 0;
  const app::CountdownIn& countdown = **read;
  FUZZ_CHECK(value->is_object() || value->is_array());
  const auto shown = app::countdown_text(*read, now);
  FUZZ_CHECK(shown && !shown->empty());
  (void)app::countdown_notification(countdown, late);
  return 0;
}
