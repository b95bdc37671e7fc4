#pragma once

#include <cstdint>
#include <string_view>

#include "platform/shell/types.hpp"

namespace uvy::shell {

// The front-end page attached to a window: the web bridge attaches the real one, tests attach a
// recorder. Called from whichever thread emits, so implementations are thread-safe.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // One event addressed to the window. Called only while the page is open.
  virtual void deliver_event(std::string_view event, const Json& payload) = 0;
  // One message on a channel the page handed to a command. False when the page could not take it.
  virtual bool deliver_channel(std::uint64_t channel, std::string_view json_text) = 0;
  // A closed page gets nothing more; its window drops events until another page is attached.
  virtual bool is_open() const = 0;
};

class Window;

// What serves the windows' pages (the web bridge): told on the main thread when a window is
// built, shown and destroyed, so that a page exists for a window while the window does.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void window_built(const Window& window) = 0;
  // Shown, focused or unminimized: a window without a page gets one opened.
  virtual void window_shown(const Window& window) = 0;
  virtual void window_destroyed(const Window& window) = 0;
};

}  // namespace uvy::shell
