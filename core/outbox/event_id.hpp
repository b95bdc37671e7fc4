#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/random.hpp"

namespace uvy {

// State of the time-ordered id generator: the millisecond of the last id and its 42-bit counter.
struct EventIdGenerator {
  std::uint64_t last_ms = 0;
  std::uint64_t counter = 0;
};

// The next UUID version 7 text (lower case, hyphenated). A counter below the random tail keeps
// ids strictly increasing within one millisecond and when the clock steps back.
std::string next_event_id(EventIdGenerator& ids, std::int64_t now_ms,
                          const runtime::RandomSource& random);

}  // namespace uvy
