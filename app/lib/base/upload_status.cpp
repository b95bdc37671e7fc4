#include "app/lib/base/upload_status.hpp"

namespace uvy::app {

UploadStatus upload_status_snapshot(runtime::Guarded<UploadStatus>& status) {
  auto locked = status.lock();
  if (!locked) return UploadStatus{};
  return **locked;
}

json::Value upload_status_json(const UploadStatus& status) {
  json::Value out = json::Value::object();
  out["last_upload_at_ms"] =
      status.last_upload_at_ms ? json::Value(*status.last_upload_at_ms) : json::Value(nullptr);
  out["last_error"] = status.last_error ? json::Value(*status.last_error) : json::Value(nullptr);
  out["retry_at_ms"] = status.retry_at_ms ? json::Value(*status.retry_at_ms) : json::Value(nullptr);
  return out;
}

}  // namespace uvy::app
