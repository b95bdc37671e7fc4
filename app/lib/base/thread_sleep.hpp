#pragma once

#include <chrono>

#include "platform/runtime/sleeper.hpp"

namespace uvy::app {

// Blocks the calling plain thread (never one of the runtime's) until `delay` has passed on
// `sleeper`; a wake-up before that sleeps again for the time left.
void sleep_on_thread(runtime::Sleeper& sleeper, std::chrono::nanoseconds delay);

}  // namespace uvy::app
