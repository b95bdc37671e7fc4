#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/os/property_hardware.hpp"

// Who records from a microphone, from the sound server's capture streams (PulseAudio, or
// PipeWire's Pulse server), answered as the audio property table the media probe reads: one
// process object per capture stream (running while not corked, with the pid the stream reports)
// and one device per source (running while the source is). Streams on a sink's monitor and
// level meters (peak detection) are not microphone use. The server's changes arrive by
// subscription; a lost server is dialled again every few seconds. While there is none the
// process list does not exist.
namespace uvy::os {

class PulseCaptureStreams final : public PropertyHardware {
 public:
  PulseCaptureStreams();
  ~PulseCaptureStreams() override;
  PulseCaptureStreams(const PulseCaptureStreams&) = delete;
  PulseCaptureStreams& operator=(const PulseCaptureStreams&) = delete;

  OsStatus property_data_size(ObjectId object, const PropertyAddress& address,
                              std::uint32_t& size) override;
  OsStatus property_data(ObjectId object, const PropertyAddress& address, std::span<std::byte> out,
                         std::uint32_t& written) override;

  struct Stream {
    std::uint32_t index = 0;
    std::optional<std::int32_t> pid;
    bool running = false;
  };
  struct Source {
    std::uint32_t index = 0;
    bool running = false;
  };
  struct Snapshot {
    bool ready = false;
    std::vector<Stream> streams;
    std::vector<Source> sources;
  };
  // The last complete reading (for tests and the log).
  Snapshot snapshot();

 private:
  struct Client;
  // The value of one property as bytes; none: no such property.
  std::optional<std::vector<std::byte>> value_of(ObjectId object, const PropertyAddress& address);

  std::unique_ptr<Client> client_;
};

// Cameras: the video devices under a folder (/dev), running while another process holds one
// open, answered as the camera property table the media probe reads.
class VideoDeviceUse final : public PropertyHardware {
 public:
  explicit VideoDeviceUse(std::filesystem::path folder = "/dev");

  OsStatus property_data_size(ObjectId object, const PropertyAddress& address,
                              std::uint32_t& size) override;
  OsStatus property_data(ObjectId object, const PropertyAddress& address, std::span<std::byte> out,
                         std::uint32_t& written) override;

 private:
  std::optional<std::vector<std::byte>> value_of(ObjectId object, const PropertyAddress& address);
  // Lists the devices and who holds them; under the lock.
  void scan();

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> devices_;
  std::vector<bool> in_use_;
};

}  // namespace uvy::os
