#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "platform/runtime/guarded.hpp"

namespace uvy::app {

inline constexpr std::string_view kUploadStatusEvent = "upload://status";

// What the upload loop last published.
struct UploadStatus {
  // When a batch was last applied in a cycle that marked at least one event uploaded.
  std::optional<std::int64_t> last_upload_at_ms;
  std::optional<std::string> last_error;  // of the last cycle; none after a cycle without one
  std::optional<std::int64_t> retry_at_ms;

  bool operator==(const UploadStatus&) const = default;
};

using SharedUploadStatus = std::shared_ptr<runtime::Guarded<UploadStatus>>;

inline SharedUploadStatus make_upload_status() {
  return std::make_shared<runtime::Guarded<UploadStatus>>();
}

// A copy taken under the lock; all empty when the lock is poisoned.
UploadStatus upload_status_snapshot(runtime::Guarded<UploadStatus>& status);

// {"last_upload_at_ms": number|null, "last_error": text|null, "retry_at_ms": number|null}.
json::Value upload_status_json(const UploadStatus& status);

}  // namespace uvy::app
