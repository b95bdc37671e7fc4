#pragma once

#include <string_view>

namespace uvy::dev {

class DevService;

// Answers every method on paths under `prefix` (default "/v1/echo") with a JSON object of what
// arrived: {"method","target","headers":[[name,value],..],"body","bearer"}.
void install_echo_handler(DevService& service, std::string_view prefix = "/v1/echo");

}  // namespace uvy::dev
