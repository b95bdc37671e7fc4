#include "host/live/live_machine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace uvy::host {
namespace {

using namespace live_action;

void set_state(LiveMachine& machine, LiveState state, LiveActions& actions) {
  if (machine.state == state) return;
  machine.state = state;
  actions.emplace_back(EmitState{state});
}

void connect_step(LiveMachine& machine, LiveActions& actions) {
  actions.emplace_back(CancelRetry{});
  actions.emplace_back(CloseSocket{});
  machine.generation += 1;
  machine.socket_opened = false;
  set_state(machine, LiveState::Connecting, actions);
  actions.emplace_back(FetchToken{machine.generation});
}

void stop_step(LiveMachine& machine, LiveActions& actions) {
  machine.active = false;
  actions.emplace_back(CancelRetry{});
  actions.emplace_back(CloseSocket{});
  machine.generation += 1;
  set_state(machine, LiveState::Idle, actions);
}

void on_closed(LiveMachine& machine, std::uint16_t code, LiveActions& actions) {
  machine.generation += 1;
  if (code == 1012) {
    live_backoff(machine, actions);
    actions.emplace_back(EmitResync{});
  } else if (code == 4001 && !machine.refresh_tried) {
    machine.refresh_tried = true;
    set_state(machine, LiveState::Connecting, actions);
    actions.emplace_back(RefreshSession{machine.generation});
  } else if (code == 4001 || machine.socket_opened) {
    live_backoff(machine, actions);
  } else {
    // The socket never opened: find out whether the session is dead before retrying blindly.
    actions.emplace_back(CheckMe{machine.generation});
  }
}

// Saturating conversion; NaN and negatives give 0.
std::uint64_t to_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::string_view live_state_text(LiveState state) {
  switch (state) {
    case LiveState::Idle:
      return "idle";
    case LiveState::Connecting:
      return "connecting";
    case LiveState::Live:
      return "live";
    case LiveState::Waiting:
      return "waiting";
    case LiveState::Offline:
      return "offline";
  }
  return "idle";
}

std::uint64_t live_event_generation(const LiveEvent& event) {
  return std::visit([](const auto& e) { return e.generation; }, event);
}

bool is_hello_message(const json::Value& object) {
  if (!object.is_object()) return false;
  auto type = object.find("type");
  return type != object.end() && type->is_string() &&
         type->get_ref<const std::string&>() == "hello";
}

void live_backoff(LiveMachine& machine, LiveActions& actions) {
  const std::uint32_t a = machine.attempt;
  actions.emplace_back(CancelRetry{});
  set_state(machine, LiveState::Waiting, actions);

  std::uint64_t x = machine.rng_state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  machine.rng_state = x;

  machine.attempt = a == std::numeric_limits<std::uint32_t>::max() ? a : a + 1;

  const std::uint64_t cap =
      std::min<std::uint64_t>(std::uint64_t{1000} << std::min<std::uint32_t>(a, 30), 30000);
  const double r = static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1p-53;
  const double half = static_cast<double>(cap) * 0.5;
  const std::uint64_t delay = to_u64(std::floor(std::min(r, 0.999999999) * half + half));

  actions.emplace_back(ScheduleRetry{machine.generation, delay});
}

void live_on_command(LiveMachine& machine, LiveCommand command, LiveActions& actions) {
  switch (command) {
    case LiveCommand::Start:
      if (machine.active) return;
      machine.active = true;
      machine.attempt = 0;
      machine.refresh_tried = false;
      connect_step(machine, actions);
      return;
    case LiveCommand::Stop:
      stop_step(machine, actions);
      return;
    case LiveCommand::StopIfActive:
      if (machine.active) stop_step(machine, actions);
      return;
    case LiveCommand::RetryNow:
      // Reconnects at once; `attempt` keeps its value so the backoff goes on growing.
      if (machine.active && machine.state == LiveState::Waiting) connect_step(machine, actions);
      return;
  }
}

bool live_on_event(LiveMachine& machine, const LiveEvent& event, LiveActions& actions) {
  if (!machine.active || live_event_generation(event) != machine.generation) return false;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, live_event::TokenReady>) {
          actions.emplace_back(OpenSocket{machine.generation});
        } else if constexpr (std::is_same_v<E, live_event::TokenFailed>) {
          if (e.transient) {
            live_backoff(machine, actions);
          } else {
            stop_step(machine, actions);
          }
        } else if constexpr (std::is_same_v<E, live_event::SocketOpened>) {
          machine.socket_opened = true;
        } else if constexpr (std::is_same_v<E, live_event::Message>) {
          if (is_hello_message(e.object)) {
            machine.attempt = 0;
            machine.refresh_tried = false;
            set_state(machine, LiveState::Live, actions);
          }
          actions.emplace_back(EmitMessage{});
        } else if constexpr (std::is_same_v<E, live_event::Closed>) {
          on_closed(machine, e.code, actions);
        } else if constexpr (std::is_same_v<E, live_event::RefreshDone>) {
          if (e.outcome == 0) {
            connect_step(machine, actions);
          } else if (e.outcome == 1) {
            stop_step(machine, actions);
          } else {
            live_backoff(machine, actions);
          }
        } else if constexpr (std::is_same_v<E, live_event::MeChecked>) {
          if (e.outcome == 1) {
            stop_step(machine, actions);
          } else {
            live_backoff(machine, actions);
          }
        } else if constexpr (std::is_same_v<E, live_event::RetryDue>) {
          if (machine.state == LiveState::Waiting) connect_step(machine, actions);
        }
      },
      event);
  return true;
}

}  // namespace uvy::host
