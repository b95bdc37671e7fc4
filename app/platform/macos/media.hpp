#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/os/probes.hpp"
#include "platform/os/property_hardware.hpp"
#include "platform/os/workspace.hpp"

// Microphone and camera use: the processes that record audio input (helpers mapped to their
// application, this program left out) and whether any camera runs.
namespace uvy::app {

inline constexpr std::size_t kMaxAudioObjects = 512;

// None when the size or the data call fails; empty when the size is below one id; otherwise
// the ids actually returned, at most 512.
std::optional<std::vector<os::ObjectId>> read_audio_object_list(os::PropertyHardware& audio,
                                                                os::ObjectId object,
                                                                const os::PropertyAddress& address);

// The name of the regular application a helper belongs to: the first whose bundle identifier B
// is a proper prefix of the helper's, followed by a full stop.
std::optional<std::string> helper_owner_name(const std::vector<os::RunningApplication>& apps,
                                             std::string_view helper_bundle_id);

MediaUse mac_media_use(os::Pid own_pid, os::PropertyHardware& audio, os::PropertyHardware& camera,
                       os::Workspace& workspace);

class MacMediaProbe final : public MediaProbe {
 public:
  MacMediaProbe(os::Pid own_pid, os::PropertyHardware& audio, os::PropertyHardware& camera,
                os::Workspace& workspace)
      : own_pid_(own_pid), audio_(audio), camera_(camera), workspace_(workspace) {}

  std::expected<MediaUse, PlatformError> media_use() override {
    return mac_media_use(own_pid_, audio_, camera_, workspace_);
  }

 private:
  os::Pid own_pid_;
  os::PropertyHardware& audio_;
  os::PropertyHardware& camera_;
  os::Workspace& workspace_;
};

}  // namespace uvy::app
