#pragma once

// Quick-log notes: POST /v1/quick-log takes a note as multipart form data (fields "note",
// "logged_at", and with a voice clip "recorded_at", "duration_ms" and the WAV file "clip") and
// answers 201 with the stored entry; GET /v1/quick-log lists the account's entries.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dev-service/answer.hpp"

namespace uvy::dev {

class DevAuth;
class DevService;

struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
  bool operator==(const FormPart&) const = default;
};

// The parts of a multipart/form-data body, or none when it is not one.
std::optional<std::vector<FormPart>> parse_form_data(std::string_view content_type,
                                                     std::string_view body);

struct QuickLogEntry {
  std::string id;
  std::string owner;  // user id
  std::string note;
  std::string logged_at;
  std::optional<std::string> recorded_at;
  std::optional<long long> duration_ms;
  std::string clip;  // the WAV file, empty without one
};

// Thread-safe.
class DevQuickLog {
 public:
  std::vector<QuickLogEntry> entries() const;
  Answer handle(const DevAuth& auth, const RecordedRequest& request);

 private:
  mutable std::mutex mutex_;
  std::vector<QuickLogEntry> entries_;
};

// Routes both endpoints onto a new store, replacing earlier quick-log routes.
std::shared_ptr<DevQuickLog> install_quick_log_handlers(DevService& service);

}  // namespace uvy::dev
