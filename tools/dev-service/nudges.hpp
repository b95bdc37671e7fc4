#pragma once

// The service's nudge answers: POST /v1/nudges/{id}/answer and /v1/nudges/{id}/dismiss.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace uvy::dev {

class DevService;

// One accepted answer or dismissal.
struct NudgeAnswer {
  std::string nudge_id;
  std::string user_id;
  // The button of an answer; none for a dismissal.
  std::optional<std::string> action;
  // "tapped_at" of an answer, "at" of a dismissal, as sent.
  std::string at;
  bool operator==(const NudgeAnswer&) const = default;
};

// What the nudge endpoints accepted, in order. Thread-safe.
class DevNudges {
 public:
  void add(NudgeAnswer answer);
  std::vector<NudgeAnswer> received() const;

 private:
  mutable std::mutex mutex_;
  std::vector<NudgeAnswer> received_;
};

// Routes the two endpoints (replacing earlier routes) and answers: 401 without a known access
// token, 404 for another path under /v1/nudges/, 400 for a body that is not {"action": button id,
// "tapped_at": time} or {"at": time}, and 204 once the answer is kept.
std::shared_ptr<DevNudges> install_nudge_handlers(DevService& service);

}  // namespace uvy::dev
