#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell/types.hpp"

namespace uvy::shell {

// An event as a native listener hears it.
struct Event {
  std::string name;
  Json payload;
  std::optional<std::string> target;  // the window label of emit_to; none for emit
};

using Listener = std::function<void(const Event&)>;

struct ListenerId {
  std::uint64_t value = 0;
  bool operator==(const ListenerId&) const = default;
};

// What the event loop reports to the run-event hook, on the main thread.
struct RunEvent {
  enum class Kind : std::uint8_t {
    Ready,          // configured windows built and the setup step done
    ExitRequested,  // exit() was called; the loop ends after the hook returns
    Exit,           // the loop has ended (or a restart is about to exec)
  };
  Kind kind;
  int code = 0;
};

}  // namespace uvy::shell
