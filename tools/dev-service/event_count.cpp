#include "tools/dev-service/event_count.hpp"

#include <nlohmann/json.hpp>

#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

void install_event_count_route(DevService& service, std::function<std::size_t()> count) {
  service.route("GET", "/dev/events/count", [count = std::move(count)](const RecordedRequest&) {
    return Answer::json(200, nlohmann::json{{"events", count()}}.dump());
  });
}

}  // namespace uvy::dev
