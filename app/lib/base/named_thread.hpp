#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace uvy::app {

// Starts a thread that names itself before running `body`. Injectable where a Part has a branch
// for a thread that cannot be started.
using ThreadSpawner =
    std::function<std::expected<std::thread, std::error_code>(std::string, std::function<void()>)>;

std::expected<std::thread, std::error_code> spawn_named_thread(std::string name,
                                                               std::function<void()> body);

}  // namespace uvy::app
