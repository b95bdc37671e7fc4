#include "tools/dev-service/updates.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

void DevUpdates::set_release(std::optional<DevRelease> release) {
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
}

std::optional<DevRelease> DevUpdates::release() const {
  std::lock_guard lock(mutex_);
  return release_;
}

std::shared_ptr<DevUpdates> install_update_feed(DevService& service) {
  auto updates = std::make_shared<DevUpdates>();
  // Read when asked: the default handlers are routed before the service has its port.
  DevService* self = &service;
  service.route("GET", std::string(kUpdateFeedPrefix) + "*",
                [updates, self](const RecordedRequest&) {
                  const std::string origin = self->origin();
                  auto release = updates->release();
                  if (!release) {
                    Answer none;
                    none.status = 204;
                    return none;
                  }
                  nlohmann::ordered_json manifest = {
                      {"version", release->version},
                      {"date", release->date},
                      {"notes", release->notes},
                      {"url", origin + std::string(kUpdateDownloadPrefix) + release->file},
                      {"signature", release->signature},
                  };
                  return Answer::json(200, manifest.dump());
                });
  service.route(
      "GET", std::string(kUpdateDownloadPrefix) + "*", [updates](const RecordedRequest& request) {
        auto release = updates->release();
        if (!release || request.path != std::string(kUpdateDownloadPrefix) + release->file) {
          return Answer::error(404, "not_found", "No such download.");
        }
        Answer answer;
        answer.status = 200;
        answer.headers.push_back({"content-type", "application/octet-stream"});
        answer.body = release->bytes;
        return answer;
      });
  return updates;
}

}  // namespace uvy::dev
