#include "core/outbox/event_id.hpp"

#include <array>
#include <cstdlib>
#include <span>

namespace uvy {

namespace {

constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << 42;
constexpr std::uint64_t kSeedMask = (std::uint64_t{1} << 41) - 1;

void fill_random(const runtime::RandomSource& random, std::span<std::uint8_t> out) {
  // getrandom fails only on a kernel without it; an id without its random bits could collide
  // with another device's, so there is no safe way on.
  if (!random(out)) std::abort();
}

std::uint64_t random_seed(const runtime::RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  fill_random(random, bytes);
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = (value << 8) | b;
  // The top counter bit starts clear, so a millisecond has room for 2^41 ids at least.
  return value & kSeedMask;
}

}  // namespace

std::string next_event_id(EventIdGenerator& ids, std::int64_t now_ms,
                          const runtime::RandomSource& random) {
  const std::uint64_t now = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  if (now > ids.last_ms) {
    ids.last_ms = now;
    ids.counter = random_seed(random);
  } else {
    ++ids.counter;
    if (ids.counter >= kCounterLimit) {
      ++ids.last_ms;
      ids.counter = random_seed(random);
    }
  }

  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ids.last_ms >> (8 * (5 - i)));
  const std::uint64_t c = ids.counter;
  b[6] = static_cast<std::uint8_t>(0x70 | ((c >> 38) & 0x0F));
  b[7] = static_cast<std::uint8_t>(c >> 30);
  b[8] = static_cast<std::uint8_t>(0x80 | ((c >> 24) & 0x3F));
  b[9] = static_cast<std::uint8_t>(c >> 16);
  b[10] = static_cast<std::uint8_t>(c >> 8);
  b[11] = static_cast<std::uint8_t>(c);
  fill_random(random, std::span(b).subspan(12));

  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 36> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kHex[b[i] >> 4];
    text[at++] = kHex[b[i] & 0x0F];
  }
  return std::string(text.data(), text.size());
}

}  // namespace uvy
