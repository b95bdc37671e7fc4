#include "platform/sim/desktop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace uvy::sim {
namespace {

std::optional<std::vector<std::byte>> read_property(os::PropertyHardware& table,
                                                    os::ObjectId object, std::uint32_t selector) {
  const os::PropertyAddress address{selector, os::kScopeGlobal, 0};
  std::uint32_t size = 0;
  if (table.property_data_size(object, address, size) != os::kNoError) return std::nullopt;
  std::vector<std::byte> out(size);
  std::uint32_t written = 0;
  if (table.property_data(object, address, out, written) != os::kNoError) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::uint32_t> read_u32(os::PropertyHardware& table, os::ObjectId object,
                                      std::uint32_t selector) {
  auto bytes = read_property(table, object, selector);
  if (!bytes || bytes->size() != sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

// Whether one pass over the process list, as the media probe reads it, finds `pid` capturing.
bool sees_capture(os::PropertyHardware& table, os::Pid pid) {
  auto list = read_property(table, os::kSystemObject, os::kProcessObjectList);
  if (!list) return false;
  std::vector<os::ObjectId> objects(list->size() / sizeof(os::ObjectId));
  if (!objects.empty())
    std::memcpy(objects.data(), list->data(), objects.size() * sizeof objects[0]);
  for (const os::ObjectId object : objects) {
    if (read_u32(table, object, os::kProcessPid) == static_cast<std::uint32_t>(pid) &&
        read_u32(table, object, os::kProcessIsRunningInput) == 1u) {
      return true;
    }
  }
  return false;
}

TEST(SimDesktopAudio, ReadingsWhileTheTableChangesAlwaysSeeTheRunningCapture) {
  SimDesktop desktop;
  desktop.set_capture(10, true);
  std::atomic<bool> done{false};
  // Every change rebuilds the audio table; the capture of pid 10 stays on throughout.
  std::thread changes([&] {
    for (int i = 0; !done.load(); ++i) desktop.set_input_device_running(i % 2 == 0);
  });
  int missed = 0;
  for (int i = 0; i < 20000; ++i) {
    if (!sees_capture(desktop.audio(), 10)) ++missed;
  }
  done.store(true);
  changes.join();
  EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace uvy::sim
