#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/reader.hpp"
#include "host/session/token_source.hpp"

namespace uvy::host {

// The connection state as the front end is told it on "live://state".
enum class LiveState : std::uint8_t {
  Idle = 0,
  Connecting = 1,
  Live = 2,
  Waiting = 3,
  Offline = 4
};

std::string_view live_state_text(LiveState state);

// One byte on the command channel; any other byte value shuts the live task down.
enum class LiveCommand : std::uint8_t { Start = 0, Stop = 1, StopIfActive = 2, RetryNow = 3 };

// Reports of the action tasks. Each carries the generation its task was started with.
namespace live_event {
struct TokenReady {
  std::uint64_t generation;
  AccessGrant grant;
};
struct TokenFailed {
  std::uint64_t generation;
  bool transient;  // false: the session is signed out
};
struct SocketOpened {
  std::uint64_t generation;
};
struct Message {
  std::uint64_t generation;
  json::Value object;
};
struct Closed {
  std::uint64_t generation;
  std::uint16_t code;
};
struct RefreshDone {
  std::uint64_t generation;
  std::uint8_t outcome;  // 0 refreshed, 1 signed out, 2 failed
};
struct MeChecked {
  std::uint64_t generation;
  std::uint8_t outcome;  // 0 session valid, 1 signed out, 2 no answer either way
};
struct RetryDue {
  std::uint64_t generation;
};
}  // namespace live_event

using LiveEvent =
    std::variant<live_event::TokenReady, live_event::TokenFailed, live_event::SocketOpened,
                 live_event::Message, live_event::Closed, live_event::RefreshDone,
                 live_event::MeChecked, live_event::RetryDue>;

std::uint64_t live_event_generation(const LiveEvent& event);

// One output of a machine step; the variant index is the action's tag.
namespace live_action {
struct FetchToken {
  std::uint64_t generation;
  bool operator==(const FetchToken&) const = default;
};
struct OpenSocket {
  std::uint64_t generation;
  bool operator==(const OpenSocket&) const = default;
};
struct CloseSocket {
  bool operator==(const CloseSocket&) const = default;
};
struct ScheduleRetry {
  std::uint64_t generation;
  std::uint64_t delay_ms;
  bool operator==(const ScheduleRetry&) const = default;
};
struct CancelRetry {
  bool operator==(const CancelRetry&) const = default;
};
struct RefreshSession {
  std::uint64_t generation;
  bool operator==(const RefreshSession&) const = default;
};
struct CheckMe {
  std::uint64_t generation;
  bool operator==(const CheckMe&) const = default;
};
struct EmitMessage {
  bool operator==(const EmitMessage&) const = default;
};
struct EmitResync {
  bool operator==(const EmitResync&) const = default;
};
struct EmitState {
  LiveState state;
  bool operator==(const EmitState&) const = default;
};
}  // namespace live_action

using LiveAction =
    std::variant<live_action::FetchToken, live_action::OpenSocket, live_action::CloseSocket,
                 live_action::ScheduleRetry, live_action::CancelRetry, live_action::RefreshSession,
                 live_action::CheckMe, live_action::EmitMessage, live_action::EmitResync,
                 live_action::EmitState>;
using LiveActions = std::vector<LiveAction>;

// The live connection's decisions, owned by the live task alone. Every step is pure: it changes
// these fields and appends the actions the task must carry out, in order.
struct LiveMachine {
  explicit LiveMachine(std::uint64_t seed) : rng_state(seed == 0 ? 1 : seed) {}

  std::uint64_t generation = 0;
  std::uint64_t rng_state;
  std::uint32_t attempt = 0;
  LiveState state = LiveState::Idle;
  bool active = false;
  bool refresh_tried = false;
  bool socket_opened = false;
};

void live_on_command(LiveMachine& machine, LiveCommand command, LiveActions& actions);

// Returns false when the event was ignored (another generation, or no connection wanted); the
// caller then drops the event's grant or message.
bool live_on_event(LiveMachine& machine, const LiveEvent& event, LiveActions& actions);

// The jittered backoff: cancels the retry, moves to waiting and schedules the next attempt.
void live_backoff(LiveMachine& machine, LiveActions& actions);

// True when the message object's "type" is exactly the text "hello".
bool is_hello_message(const json::Value& object);

}  // namespace uvy::host
