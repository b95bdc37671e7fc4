// Scenario files of the simulated desktop: the reader, and every step it takes played on a desktop.
#include <limits>

#include "fuzz/support/check.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/scenario.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  const std::string_view text = fuzz::as_text(data, size);
  auto scenario = sim::read_scenario(text);
  if (!scenario) {
    // The line named lies within the file.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_CHECK(scenario.error().line <= lines + 1);
    return 0;
  }
  std::int64_t previous = std::numeric_limits<std::int64_t>::min();
  for (const sim::ScenarioStep& step : scenario->steps) {
    FUZZ_CHECK(step.at_ms >= previous && step.apply);
    previous = step.at_ms;
  }
  sim::SimDesktop desktop([] { return std::int64_t{1767225600000}; });
  sim::ScenarioPlayer player(std::move(*scenario));
  (void)player.apply_due(desktop, std::numeric_limits<std::int64_t>::max());
  FUZZ_CHECK(player.finished());
  return 0;
}
