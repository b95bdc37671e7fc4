#include "core/tracker/span.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/tracker/scripted_probes.hpp"

namespace uvy {
namespace {

using testing::describe;
using Texts = std::vector<std::string>;

const DesktopCallData kZoom{"zoom", true, false};

OpenSpan<DesktopCallData> open_at(std::int64_t start, std::int64_t last_seen) {
  OpenSpan<DesktopCallData> span;
  span.current = OpenSpan<DesktopCallData>::Current{kZoom, start};
  span.last_seen_ms = last_seen;
  return span;
}

// The edges of the gap rule (longer than 60000 ms unsampled) and of the re-emit rule (at least
// 60000 ms unchanged).
TEST(OpenSpanUpdate, GapAndReEmitBoundaries) {
  struct Case {
    const char* what;
    OpenSpan<DesktopCallData> before;
    std::int64_t now;
    Texts events;
    std::int64_t start_after;
  };
  const Case cases[] = {
      {"unsampled exactly 60000: the same span, emitted up to now",
       open_at(0, 1000),
       61000,
       {"call:zoom mic@0+61000"},
       61000},
      {"unsampled 60001: closed at its last sample",
       open_at(0, 1000),
       61001,
       {"call:zoom mic@0+1000"},
       61001},
      {"unchanged 59999: nothing yet", open_at(0, 55000), 59999, {}, 0},
      {"unchanged exactly 60000: emitted and restarted",
       open_at(0, 55000),
       60000,
       {"call:zoom mic@0+60000"},
       60000},
      {"clock before the last sample: closed there",
       open_at(0, 30000),
       29999,
       {"call:zoom mic@0+30000"},
       29999},
  };
  for (const Case& c : cases) {
    OpenSpan<DesktopCallData> span = c.before;
    std::vector<ActivityEvent> out;
    span_update(span, std::optional<DesktopCallData>(kZoom), c.now, out);
    EXPECT_EQ(describe(out), c.events) << c.what;
    ASSERT_TRUE(span.current) << c.what;
    EXPECT_EQ(span.current->start_ms, c.start_after) << c.what;
    EXPECT_EQ(span.last_seen_ms, c.now) << c.what;
  }
}

// Checkpoint and close of a span not sampled for longer than the gap end at its last sample.
TEST(OpenSpanUpdate, CheckpointAndCloseAfterAStallEndAtTheLastSample) {
  for (const std::int64_t now : {61000, 61001}) {
    OpenSpan<DesktopCallData> span = open_at(0, 1000);
    std::vector<ActivityEvent> checkpointed;
    span_checkpoint(span, now, checkpointed);
    OpenSpan<DesktopCallData> closing = open_at(0, 1000);
    std::vector<ActivityEvent> closed;
    span_close(closing, now, closed);
    const std::int64_t end = now == 61000 ? now : 1000;
    const Texts expected{"call:zoom mic@0+" + std::to_string(end)};
    EXPECT_EQ(describe(checkpointed), expected) << now;
    EXPECT_EQ(describe(closed), expected) << now;
    EXPECT_EQ(span.current->start_ms, end) << now;
    EXPECT_FALSE(closing.current);
    EXPECT_FALSE(closing.last_seen_ms);
  }
}

}  // namespace
}  // namespace uvy
