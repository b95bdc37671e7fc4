#pragma once

// The update feed: GET /desktop/update/{target}/{arch}/{current_version} answers the release
// set by the test (a JSON manifest) or 204 when none is set, and GET /desktop/download/{name}
// serves the release's bytes. Scripted faults go through DevService::enqueue on these paths.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace uvy::dev {

class DevService;

struct DevRelease {
  std::string version;
  std::string notes;
  std::string date = "2026-12-01T00:00:00Z";
  std::string bytes;
  std::string signature;  // as the manifest carries it
  // The download's file name: "/desktop/download/{file}".
  std::string file = "uvy-update.bin";
};

class DevUpdates {
 public:
  void set_release(std::optional<DevRelease> release);
  std::optional<DevRelease> release() const;

 private:
  mutable std::mutex mutex_;
  std::optional<DevRelease> release_;
};

inline constexpr std::string_view kUpdateFeedPrefix = "/desktop/update/";
inline constexpr std::string_view kUpdateDownloadPrefix = "/desktop/download/";

// Routes both paths (replacing earlier routes). The manifest's "url" points back at this service.
std::shared_ptr<DevUpdates> install_update_feed(DevService& service);

}  // namespace uvy::dev
