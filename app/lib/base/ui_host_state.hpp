#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/live/live_supervisor.hpp"
#include "host/net/service_client.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/clock.hpp"

namespace uvy::app {

// The state the UI-bridge commands get as "host".
struct UiHost {
  std::string version;
  std::shared_ptr<host::ServiceClient> service;
  runtime::Sender<std::uint8_t> live_commands;
  std::shared_ptr<host::LiveMessageHandlerSlot> live_message_handler;
  // When the "tray" window last hid because it lost the focus.
  std::mutex tray_hidden_mutex;
  std::optional<std::int64_t> tray_hidden_at;
  std::atomic<bool> signed_in{false};
  runtime::WallClock clock = runtime::system_wall_clock();
};

}  // namespace uvy::app
