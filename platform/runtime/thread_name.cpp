#include "platform/runtime/thread_name.hpp"

#include <pthread.h>

#include <array>

namespace uvy::runtime {

namespace {
constexpr std::size_t kMaxNameBytes = 15;
}

void set_thread_name(std::string_view name) {
  std::size_t length = std::min(name.size(), kMaxNameBytes);
  if (length < name.size()) {
    // Step back over continuation bytes so the cut falls between characters.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  const std::string cut(name.substr(0, length));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string thread_name() {
  std::array<char, kMaxNameBytes + 1> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

}  // namespace uvy::runtime
