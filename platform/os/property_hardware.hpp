#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The audio hardware (CoreAudio) and camera (CoreMediaIO) property tables: objects with
// properties addressed by four-character selectors and scopes, read in two calls (size, data).
namespace uvy::os {

using ObjectId = std::uint32_t;
using OsStatus = std::int32_t;

constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

struct PropertyAddress {
  std::uint32_t selector = 0;
  std::uint32_t scope = 0;
  std::uint32_t element = 0;

  bool operator==(const PropertyAddress&) const = default;
};

inline constexpr ObjectId kSystemObject = 1;
inline constexpr std::uint32_t kElementMain = 0;
inline constexpr std::uint32_t kScopeGlobal = fourcc("glob");
inline constexpr std::uint32_t kScopeInput = fourcc("inpt");

inline constexpr std::uint32_t kProcessObjectList = fourcc("prs#");
inline constexpr std::uint32_t kProcessIsRunningInput = fourcc("piri");
inline constexpr std::uint32_t kProcessPid = fourcc("ppid");
inline constexpr std::uint32_t kHardwareDevices = fourcc("dev#");
inline constexpr std::uint32_t kDeviceStreams = fourcc("stm#");
inline constexpr std::uint32_t kDeviceIsRunningSomewhere = fourcc("gone");

inline constexpr OsStatus kNoError = 0;
inline constexpr OsStatus kUnknownPropertyError = static_cast<OsStatus>(fourcc("who?"));

// One property table (AudioObjectGetPropertyDataSize / AudioObjectGetPropertyData, or the
// CMIOObject calls).
class PropertyHardware {
 public:
  virtual ~PropertyHardware() = default;
  virtual OsStatus property_data_size(ObjectId object, const PropertyAddress& address,
                                      std::uint32_t& size) = 0;
  // Fills at most `out.size()` bytes; `written` is what was filled.
  virtual OsStatus property_data(ObjectId object, const PropertyAddress& address,
                                 std::span<std::byte> out, std::uint32_t& written) = 0;
};

}  // namespace uvy::os
