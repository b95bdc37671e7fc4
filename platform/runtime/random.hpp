#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace uvy::runtime {

// Fills the buffer with random bytes; false when the source failed. Injectable so tests can give
// fixed bytes or a failing source.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// The operating system's random source (getrandom).
bool system_random_bytes(std::span<std::uint8_t> out);
RandomSource system_random_source();

}  // namespace uvy::runtime
