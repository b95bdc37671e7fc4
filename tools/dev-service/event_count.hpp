#pragma once

// How many events the service holds, for the run command to show while the application runs:
// GET /dev/events/count answers {"events": n}.

#include <cstddef>
#include <functional>

namespace uvy::dev {

class DevService;

void install_event_count_route(DevService& service, std::function<std::size_t()> count);

}  // namespace uvy::dev
