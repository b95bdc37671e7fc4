#pragma once

// The service's meetings: PUT /v1/meetings/{id}, PUT .../note, PUT and DELETE .../marks/{mark},
// POST .../lines, kept per account, with the refusals the desktop upload classifies.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dev-service/answer.hpp"

namespace uvy::dev {

class DevAuth;
class DevService;

struct DevMeeting {
  std::string owner;  // user id
  nlohmann::ordered_json record;
  std::optional<nlohmann::ordered_json> note;
  std::map<std::string, nlohmann::ordered_json> marks;
  std::vector<nlohmann::ordered_json> lines;  // in arrival order, each line id once
  std::set<std::string> line_ids;
  bool deleted = false;
};

// Thread-safe.
class DevMeetings {
 public:
  // Writes of this account then answer 403 {"error":"capture_off"}.
  void set_capture_off(std::string_view user_id, bool off);
  // Deleted on the service: later writes to it answer 409 {"error":"meeting_deleted"}.
  void delete_meeting(std::string_view meeting_id);
  std::optional<DevMeeting> meeting(std::string_view meeting_id) const;
  std::size_t meeting_count() const;

  Answer handle(const DevAuth& auth, const RecordedRequest& request);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DevMeeting, std::less<>> meetings_;
  std::set<std::string, std::less<>> capture_off_;
};

// Routes the meeting endpoints onto a new store, replacing earlier meeting routes.
std::shared_ptr<DevMeetings> install_meeting_handlers(DevService& service);

}  // namespace uvy::dev
