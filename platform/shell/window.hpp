#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/config.hpp"
#include "platform/shell/page.hpp"
#include "platform/shell/types.hpp"

namespace uvy::shell {

class AppHandle;
class Channel;
namespace detail {
struct Core;
struct WindowState;
}  // namespace detail

// Options of a window built at run time (the configured ones come from a WindowConfig).
struct WindowOptions {
  std::string label;
  PageRef page;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  // Where it opens: centred on the primary monitor, at a logical position, or at the primary
  // monitor's corner.
  bool center = false;
  std::optional<LogicalPosition> position;

  static WindowOptions from_config(const WindowConfig& config);
};

// Every window operation, each of which a test can make fail.
enum class WindowOp : std::uint8_t {
  Show,
  Hide,
  SetFocus,
  Unminimize,
  Minimize,
  IsVisible,
  IsFocused,
  IsMinimized,
  Close,
  Destroy,
  OuterSize,
  InnerSize,
  SetSize,
  SetPosition,
  OuterPosition,
  InnerPosition,
  ScaleFactor,
  CurrentMonitor,
  PrimaryMonitor,
  MonitorFromPoint,
  CursorPosition,
  Emit,
};
inline constexpr std::size_t kWindowOpCount = static_cast<std::size_t>(WindowOp::Emit) + 1;

class Window;

// A window event as the desktop gives it. A close request can be prevented by a hook; the
// window then stays.
class WindowEvent {
 public:
  enum class Kind : std::uint8_t { FocusGained, FocusLost, CloseRequested, Destroyed };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  bool is_focus() const { return kind_ == Kind::FocusGained || kind_ == Kind::FocusLost; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

std::string_view window_event_name(WindowEvent::Kind kind);

// A handle to one window; copyable, usable from any thread. Operations called off the main
// thread are carried to it and the caller waits. Once the window is destroyed every operation
// fails and its label is free again.
class Window {
 public:
  const std::string& label() const;
  AppHandle app() const;
  bool is_destroyed() const;

  Result<void> show() const;
  Result<void> hide() const;
  // Takes the keyboard focus; the window that had it loses it first.
  Result<void> set_focus() const;
  // Gives the keyboard focus up (its page was blurred); nothing when it does not hold it.
  Result<void> lose_focus() const;
  Result<void> unminimize() const;
  Result<void> minimize() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  // What the close button does: a close request the hooks may prevent, else the window goes.
  Result<void> close() const;
  // Closes at once, without a close request.
  Result<void> destroy() const;

  Result<PhysicalSize> outer_size() const;
  Result<PhysicalSize> inner_size() const;
  // Sets the inner size; a configured minimum size holds.
  Result<void> set_size(PhysicalSize size) const;
  // Moves the window's outer top-left corner.
  Result<void> set_position(PhysicalPosition position) const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalPosition> inner_position() const;
  Result<double> scale_factor() const;
  // The monitor holding the window's top-left corner; none when it is off every monitor.
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;
  Result<std::optional<PhysicalPosition>> cursor_position() const;

  // An event to this window's page and to native listeners.
  Result<void> emit(std::string_view event, const Json& payload) const;

  const WindowOptions& options() const;

  // The attach-a-page seam: the web bridge attaches the real page, tests a recorder. Events
  // reach only an attached, open page; without one they are dropped.
  void attach_page(std::shared_ptr<PageSink> page) const;
  void detach_page() const;
  // The page attached now, if any (the bridge checks it before it replaces one).
  std::shared_ptr<PageSink> page() const;
  // A channel the page hands to a command, as the text that stands for it in the arguments.
  // Channels belong to the page: attaching another page or none closes them.
  std::string open_channel() const;
  // Runs every plugin's navigation check; false when one of them blocks the URL.
  Result<bool> check_navigation(std::string_view url) const;

  // Test switch: the operation fails with `message` until switched off (nullopt).
  void set_failure(WindowOp op,
                   std::optional<std::string> message = "window operation failed") const;

  bool operator==(const Window& other) const { return state_ == other.state_; }

 private:
  friend struct detail::Core;
  friend class Channel;
  friend class CommandCall;
  Window(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::WindowState> state)
      : core_(std::move(core)), state_(std::move(state)) {}

  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::WindowState> state_;
};

using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
// URL in, true to allow, false to block.
using NavigationCheck = std::function<bool(Window&, std::string_view url)>;

}  // namespace uvy::shell
