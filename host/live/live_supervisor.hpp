#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "host/event_sink.hpp"
#include "host/live/live_machine.hpp"
#include "host/live/live_socket.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/sleeper.hpp"

namespace uvy::runtime {
class Runtime;
}

namespace uvy::host {

class ServiceClient;
class SessionStore;

inline constexpr std::string_view kLiveStateEvent = "live://state";
inline constexpr std::string_view kLiveMessageEvent = "live://message";

// Takes the compact JSON text of one live message; installed once, later installs are ignored.
using LiveMessageHandler = std::function<void(std::string_view)>;
using LiveMessageHandlerSlot = runtime::OnceCell<LiveMessageHandler>;

struct LiveSupervisorOptions {
  // With its session store.
  std::shared_ptr<ServiceClient> client;
  std::shared_ptr<EventSink> app;
  std::shared_ptr<LiveMessageHandlerSlot> handler_slot;
  // Handed to every socket; none: the socket's default, which trusts the system's roots.
  std::shared_ptr<boost::asio::ssl::context> tls;
  runtime::Receiver<std::uint8_t> commands;
  std::uint64_t seed = 0;
  // Runs the action tasks.
  runtime::Runtime* runtime = nullptr;
  // Times the retries.
  std::shared_ptr<runtime::Sleeper> sleeper;
  LiveSocketTimeouts socket_timeouts;
};

// The live connection's one task: owns the machine, turns commands and the action tasks'
// reports into steps and carries out their actions. Ends when the command channel closes or
// delivers a byte above 3.
boost::asio::awaitable<void> live_supervisor_task(LiveSupervisorOptions options);

// {"state": text, "resync": resync} on "live://state" to every window; a failure is ignored.
void emit_live_state(EventSink& app, bool resync, LiveState state);

// The action tasks; each reports through `events` with its generation.
boost::asio::awaitable<void> live_token_task(std::shared_ptr<SessionStore> session,
                                             LiveEventSender events, std::uint64_t generation);
boost::asio::awaitable<void> live_refresh_task(std::shared_ptr<SessionStore> session,
                                               LiveEventSender events,
                                               std::uint64_t grant_generation,
                                               std::uint64_t generation);
boost::asio::awaitable<void> live_check_me_task(std::shared_ptr<ServiceClient> client,
                                                LiveEventSender events, std::uint64_t generation);
boost::asio::awaitable<void> live_retry_timer_task(std::shared_ptr<runtime::Sleeper> sleeper,
                                                   LiveEventSender events, std::uint64_t generation,
                                                   std::uint64_t delay_ms);
}  // namespace uvy::host
