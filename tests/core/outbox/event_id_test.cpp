#include "core/outbox/event_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/events/event.hpp"

namespace uvy {
namespace {

runtime::RandomSource filled_with(std::uint8_t byte) {
  return [byte](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), byte);
    return true;
  };
}

std::uint64_t millisecond_of(const std::string& id) {
  return std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
}

TEST(EventId, LayoutOfVersionVariantCounterAndTail) {
  EventIdGenerator ids;
  // The seed keeps 41 of its 64 bits, so the counter's top bit starts clear.
  EXPECT_EQ(next_event_id(ids, 0x0123456789AB, filled_with(0xFF)),
            "01234567-89ab-77ff-bfff-ffffffffffff");
  EXPECT_EQ(ids.last_ms, 0x0123456789ABu);
  EXPECT_EQ(ids.counter, (std::uint64_t{1} << 41) - 1);
  // Same millisecond: the counter moves on into its 42nd bit and the tail is fresh.
  EXPECT_EQ(next_event_id(ids, 0x0123456789AB, filled_with(0x00)),
            "01234567-89ab-7800-8000-000000000000");
  EXPECT_TRUE(is_canonical_uuid(next_event_id(ids, 5, runtime::system_random_source())));
}

TEST(EventId, IncreasingWithinOneMillisecondAndWhenTheClockStepsBack) {
  EventIdGenerator ids;
  const auto random = runtime::system_random_source();
  std::vector<std::string> made;
  for (int i = 0; i < 1000; ++i) made.push_back(next_event_id(ids, 1700000000000, random));
  for (int i = 0; i < 100; ++i) made.push_back(next_event_id(ids, 1600000000000 + i, random));
  made.push_back(next_event_id(ids, 1700000000001, random));
  for (std::size_t i = 1; i < made.size(); ++i) {
    ASSERT_LT(made[i - 1], made[i]) << i;
  }
  // A clock that steps back does not move the millisecond back.
  EXPECT_EQ(millisecond_of(made[1050]), 1700000000000u);
  EXPECT_EQ(millisecond_of(made.back()), 1700000000001u);
}

TEST(EventId, CounterOverflowMovesToTheNextMillisecond) {
  EventIdGenerator ids{1000, (std::uint64_t{1} << 42) - 1};
  const std::string before = "00000000-03e8-7fff-bfff-ffffffffffff";
  const std::string next = next_event_id(ids, 1000, filled_with(0x00));
  EXPECT_EQ(next, "00000000-03e9-7000-8000-000000000000");
  EXPECT_LT(before, next);
  EXPECT_EQ(ids.last_ms, 1001u);
  EXPECT_EQ(ids.counter, 0u);
}

}  // namespace
}  // namespace uvy
