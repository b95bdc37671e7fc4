#include "app/platform/macos/media.hpp"

#include <algorithm>
#include <cstring>

#include "core/rules/app_names.hpp"

namespace uvy::app {

namespace {

os::PropertyAddress global(std::uint32_t selector) {
  return {selector, os::kScopeGlobal, os::kElementMain};
}

// A 32-bit property counts as read only when exactly 4 bytes come back.
std::optional<std::uint32_t> read_audio_u32(os::PropertyHardware& audio, os::ObjectId object,
                                            std::uint32_t selector) {
  std::uint32_t value = 0;
  std::uint32_t written = 0;
  const auto status = audio.property_data(object, global(selector),
                                          std::as_writable_bytes(std::span(&value, 1)), written);
  if (status != os::kNoError || written != sizeof value) return std::nullopt;
  return value;
}

// CoreMediaIO: a successful call counts, whatever its size.
std::optional<std::uint32_t> read_camera_u32(os::PropertyHardware& camera, os::ObjectId object,
                                             std::uint32_t selector) {
  std::uint32_t value = 0;
  std::uint32_t written = 0;
  const auto status = camera.property_data(object, global(selector),
                                           std::as_writable_bytes(std::span(&value, 1)), written);
  if (status != os::kNoError) return std::nullopt;
  return value;
}

void add_unique(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

bool any_camera_running(os::PropertyHardware& camera) {
  const os::PropertyAddress devices = global(os::kHardwareDevices);
  std::uint32_t size = 0;
  if (camera.property_data_size(os::kSystemObject, devices, size) != os::kNoError) return false;
  if (size < sizeof(os::ObjectId)) return false;
  std::vector<os::ObjectId> ids(
      std::min<std::size_t>(size / sizeof(os::ObjectId), kMaxAudioObjects));
  std::uint32_t written = 0;
  if (camera.property_data(os::kSystemObject, devices, std::as_writable_bytes(std::span(ids)),
                           written) != os::kNoError) {
    return false;
  }
  ids.resize(std::min<std::size_t>(written / sizeof(os::ObjectId), ids.size()));
  for (const os::ObjectId id : ids) {
    const auto running = read_camera_u32(camera, id, os::kDeviceIsRunningSomewhere);
    if (running && *running != 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<os::ObjectId>> read_audio_object_list(
    os::PropertyHardware& audio, os::ObjectId object, const os::PropertyAddress& address) {
  std::uint32_t size = 0;
  if (audio.property_data_size(object, address, size) != os::kNoError) return std::nullopt;
  if (size < sizeof(os::ObjectId)) return std::vector<os::ObjectId>{};
  const std::size_t room = size >= kMaxAudioObjects * sizeof(os::ObjectId)
                               ? kMaxAudioObjects
                               : size / sizeof(os::ObjectId);
  std::vector<os::ObjectId> ids(room);
  std::uint32_t written = 0;
  if (audio.property_data(object, address, std::as_writable_bytes(std::span(ids)), written) !=
      os::kNoError) {
    return std::nullopt;
  }
  ids.resize(std::min<std::size_t>(written / sizeof(os::ObjectId), room));
  return ids;
}

std::optional<std::string> helper_owner_name(const std::vector<os::RunningApplication>& apps,
                                             std::string_view helper_bundle_id) {
  for (const auto& app : apps) {
    if (app.activation_policy != os::ActivationPolicy::Regular || !app.bundle_identifier) continue;
    const std::string& owner = *app.bundle_identifier;
    if (owner.size() < helper_bundle_id.size() && helper_bundle_id.starts_with(owner) &&
        helper_bundle_id[owner.size()] == '.') {
      return app.localized_name;  // none: the helper stays unnamed
    }
  }
  return std::nullopt;
}

MediaUse mac_media_use(os::Pid own_pid, os::PropertyHardware& audio, os::PropertyHardware& camera,
                       os::Workspace& workspace) {
  MediaUse use;
  bool unnamed = false;

  const auto processes =
      read_audio_object_list(audio, os::kSystemObject, global(os::kProcessObjectList));
  if (processes) {
    std::vector<os::Pid> pids;
    for (const os::ObjectId process : *processes) {
      const auto running = read_audio_u32(audio, process, os::kProcessIsRunningInput);
      if (!running || *running == 0) continue;
      const auto pid = read_audio_u32(audio, process, os::kProcessPid);
      if (!pid) {
        // Somebody records, but who cannot be told: counted, unnamed.
        use.mic = true;
        unnamed = true;
        continue;
      }
      pids.push_back(static_cast<os::Pid>(*pid));
    }
    std::optional<std::vector<os::RunningApplication>> running_apps;
    for (const os::Pid pid : pids) {
      if (pid == own_pid) continue;
      use.mic = true;
      const auto app = workspace.running_application_with_pid(pid);
      if (!app) {
        unnamed = true;
        continue;
      }
      std::optional<std::string> name;
      if (app->activation_policy == os::ActivationPolicy::Regular) {
        name = app->localized_name;
      } else if (app->bundle_identifier) {
        if (!running_apps) running_apps = workspace.running_applications();
        name = helper_owner_name(*running_apps, *app->bundle_identifier);
      }
      if (!name) {
        unnamed = true;
        continue;
      }
      add_unique(use.apps, std::move(*name));
    }
  } else {
    const auto devices =
        read_audio_object_list(audio, os::kSystemObject, global(os::kHardwareDevices));
    for (const os::ObjectId device : devices.value_or(std::vector<os::ObjectId>{})) {
      const auto streams = read_audio_object_list(
          audio, device, {os::kDeviceStreams, os::kScopeInput, os::kElementMain});
      if (!streams || streams->empty()) continue;
      const auto running = read_audio_u32(audio, device, os::kDeviceIsRunningSomewhere);
      if (running && *running != 0) {
        use.mic = true;
        break;
      }
    }
    unnamed = use.mic;
  }

  use.camera = any_camera_running(camera);

  if (unnamed || use.camera) {
    for (const auto& app : workspace.running_applications()) {
      if (app.localized_name && rules::is_meeting_app(*app.localized_name)) {
        add_unique(use.apps, *app.localized_name);
      }
    }
  }
  use.apps_exact = !(unnamed || use.camera);
  return use;
}

}  // namespace uvy::app
