#include "platform/runtime/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace uvy::runtime {

bool system_random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

RandomSource system_random_source() { return &system_random_bytes; }

}  // namespace uvy::runtime
