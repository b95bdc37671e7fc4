#include "platform/shell/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/shell/app.hpp"
#include "platform/shell/detail/core.hpp"

namespace uvy::shell {

using detail::Core;
using detail::PendingEvents;
using detail::WindowState;

namespace {

// Logical title-bar height of a decorated window.
constexpr double kTitleBarHeight = 28;

std::uint32_t to_pixels(double logical, double scale) {
  double value = std::round(logical * scale);
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t to_coordinate(double logical, double scale) {
  double value = std::round(logical * scale);
  if (std::isnan(value)) return 0;
  value = std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                     static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(value);
}

bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::string gone_text(const WindowState& state) {
  return "the window \"" + state.label + "\" is gone";
}

// Runs `body` on the main thread with the core's lock held, unless the window is gone or the
// operation is switched to fail; then hands the events it produced to the hooks.
template <class T, class F>
Result<T> window_op(const std::shared_ptr<Core>& core, const std::shared_ptr<WindowState>& state,
                    WindowOp op, F body) {
  std::optional<Result<T>> out;
  auto ran = core->run_blocking([&] {
    PendingEvents events;
    {
      std::lock_guard lock(core->mutex);
      const auto& failure = state->failures[static_cast<std::size_t>(op)];
      if (state->destroyed) {
        out.emplace(std::unexpected(gone_text(*state)));
      } else if (failure) {
        out.emplace(std::unexpected(*failure));
      } else {
        out.emplace(body(events));
      }
    }
    core->dispatch(std::move(events));
  });
  if (!ran) return std::unexpected(ran.error());
  return std::move(*out);
}

}  // namespace

WindowOptions WindowOptions::from_config(const WindowConfig& config) {
  WindowOptions options;
  options.label = config.label;
  options.page = config.page;
  options.title = config.title;
  options.inner_size = {config.width, config.height};
  if (config.min_width || config.min_height) {
    options.min_inner_size =
        LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
  }
  options.resizable = config.resizable;
  options.decorations = config.decorations;
  options.transparent = config.transparent;
  options.always_on_top = config.always_on_top;
  options.shadow = config.shadow;
  options.visible = config.visible;
  options.focused = config.focus;
  options.center = config.center;
  if (config.x && config.y) options.position = LogicalPosition{*config.x, *config.y};
  return options;
}

std::string_view window_event_name(WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::FocusGained:
      return "focus-gained";
    case WindowEvent::Kind::FocusLost:
      return "focus-lost";
    case WindowEvent::Kind::CloseRequested:
      return "close-requested";
    case WindowEvent::Kind::Destroyed:
      return "destroyed";
  }
  return "unknown";
}

// ---- Core: windows ----

namespace detail {

Result<Window> Core::build_window(WindowOptions options) {
  std::optional<Result<Window>> out;
  auto ran = run_blocking([&] {
    if (!valid_label(options.label)) {
      out.emplace(std::unexpected("the window label \"" + options.label + "\" is not valid"));
      return;
    }
    if (auto failure = desktop.build_failure()) {
      out.emplace(std::unexpected(*failure));
      return;
    }
    auto primary = desktop.primary_monitor();
    const double scale = primary ? primary->scale_factor : 1.0;
    auto state = std::make_shared<WindowState>();
    state->label = options.label;
    state->inner = {to_pixels(options.inner_size.width, scale),
                    to_pixels(options.inner_size.height, scale)};
    state->visible = options.visible;
    const std::uint32_t title_bar = options.decorations ? to_pixels(kTitleBarHeight, scale) : 0;
    if (options.center && primary) {
      const auto outer_h = static_cast<std::int64_t>(state->inner.height) + title_bar;
      state->position = {
          clamp_i32(primary->position.x +
                    (static_cast<std::int64_t>(primary->size.width) - state->inner.width) / 2),
          clamp_i32(primary->position.y +
                    (static_cast<std::int64_t>(primary->size.height) - outer_h) / 2)};
    } else if (options.position) {
      state->position = {to_coordinate(options.position->x, scale),
                         to_coordinate(options.position->y, scale)};
    } else if (primary) {
      state->position = primary->position;
    }
    state->options = std::move(options);
    PendingEvents events;
    {
      std::lock_guard lock(mutex);
      if (torn_down.load()) {
        out.emplace(std::unexpected(std::string("the application is gone")));
        return;
      }
      for (const auto& window : windows) {
        if (window->label == state->label) {
          out.emplace(std::unexpected("a window labelled \"" + state->label + "\" already exists"));
          return;
        }
      }
      windows.push_back(state);
      if (state->options.visible && state->options.focused) focus_locked(state, events);
    }
    out.emplace(window_handle(state));
    dispatch(std::move(events));
    if (auto host = current_page_host()) {
      host->window_built(**out);
      if (state->options.visible) host->window_shown(**out);
    }
  });
  if (!ran) return std::unexpected(ran.error());
  return std::move(*out);
}

std::shared_ptr<PageHost> Core::current_page_host() {
  std::lock_guard lock(mutex);
  return page_host;
}

void Core::report_shown(const std::shared_ptr<WindowState>& window) {
  auto host = current_page_host();
  if (!host) return;
  auto handle = window_handle(window);
  (void)run_blocking([&] {
    if (!handle.is_destroyed()) host->window_shown(handle);
  });
}

void Core::focus_locked(const std::shared_ptr<WindowState>& window, PendingEvents& events) {
  if (focused == window) return;
  if (focused) events.push_back({focused, WindowEvent::Kind::FocusLost});
  focused = window;
  events.push_back({window, WindowEvent::Kind::FocusGained});
}

void Core::unfocus_locked(const std::shared_ptr<WindowState>& window, PendingEvents& events) {
  if (focused != window) return;
  focused.reset();
  events.push_back({window, WindowEvent::Kind::FocusLost});
}

void Core::destroy_locked(const std::shared_ptr<WindowState>& window, PendingEvents& events) {
  unfocus_locked(window, events);
  window->destroyed = true;
  window->page.reset();
  std::erase(windows, window);
  events.push_back({window, WindowEvent::Kind::Destroyed});
}

void Core::dispatch(PendingEvents events) {
  for (auto& pending : events) {
    auto window = window_handle(pending.window);
    WindowEvent event(pending.kind);
    for (auto& plugin : plugins) {
      if (plugin.window_event_) plugin.window_event_(window, event);
    }
    if (window_hook) window_hook(window, event);
    if (pending.kind == WindowEvent::Kind::Destroyed) {
      if (auto host = current_page_host()) host->window_destroyed(window);
    }
    if (pending.kind == WindowEvent::Kind::CloseRequested && !event.close_prevented()) {
      PendingEvents more;
      {
        std::lock_guard lock(mutex);
        if (!pending.window->destroyed) destroy_locked(pending.window, more);
      }
      dispatch(std::move(more));
    }
  }
}

bool Core::navigation_allowed(Window& window, std::string_view url) {
  for (auto& plugin : plugins) {
    if (plugin.navigation_ && !plugin.navigation_(window, url)) return false;
  }
  return true;
}

double Core::scale_locked(const WindowState& window) const {
  if (auto monitor = desktop.monitor_from_point(window.position)) return monitor->scale_factor;
  if (auto primary = desktop.primary_monitor()) return primary->scale_factor;
  return 1.0;
}

std::uint32_t Core::title_bar_locked(const WindowState& window) const {
  return window.options.decorations ? to_pixels(kTitleBarHeight, scale_locked(window)) : 0;
}

}  // namespace detail

// ---- Window ----

const std::string& Window::label() const { return state_->label; }
AppHandle Window::app() const { return AppHandle(core_); }
const WindowOptions& Window::options() const { return state_->options; }

bool Window::is_destroyed() const {
  std::lock_guard lock(core_->mutex);
  return state_->destroyed;
}

Result<void> Window::show() const {
  auto done = window_op<void>(core_, state_, WindowOp::Show, [&](PendingEvents&) -> Result<void> {
    state_->visible = true;
    return {};
  });
  if (done) core_->report_shown(state_);
  return done;
}

Result<void> Window::hide() const {
  return window_op<void>(core_, state_, WindowOp::Hide, [&](PendingEvents& events) -> Result<void> {
    state_->visible = false;
    core_->unfocus_locked(state_, events);
    return {};
  });
}

Result<void> Window::set_focus() const {
  auto done = window_op<void>(core_, state_, WindowOp::SetFocus,
                              [&](PendingEvents& events) -> Result<void> {
                                // Taking the focus brings the window up, as the desktop does.
                                state_->visible = true;
                                state_->minimized = false;
                                core_->focus_locked(state_, events);
                                return {};
                              });
  if (done) core_->report_shown(state_);
  return done;
}

Result<void> Window::lose_focus() const {
  return window_op<void>(core_, state_, WindowOp::SetFocus,
                         [&](PendingEvents& events) -> Result<void> {
                           core_->unfocus_locked(state_, events);
                           return {};
                         });
}

Result<void> Window::unminimize() const {
  auto done =
      window_op<void>(core_, state_, WindowOp::Unminimize, [&](PendingEvents&) -> Result<void> {
        state_->minimized = false;
        return {};
      });
  if (done) core_->report_shown(state_);
  return done;
}

Result<void> Window::minimize() const {
  return window_op<void>(core_, state_, WindowOp::Minimize,
                         [&](PendingEvents& events) -> Result<void> {
                           state_->minimized = true;
                           core_->unfocus_locked(state_, events);
                           return {};
                         });
}

Result<bool> Window::is_visible() const {
  return window_op<bool>(core_, state_, WindowOp::IsVisible, [&](PendingEvents&) -> Result<bool> {
    return state_->visible && !state_->minimized;
  });
}

Result<bool> Window::is_focused() const {
  return window_op<bool>(core_, state_, WindowOp::IsFocused,
                         [&](PendingEvents&) -> Result<bool> { return core_->focused == state_; });
}

Result<bool> Window::is_minimized() const {
  return window_op<bool>(core_, state_, WindowOp::IsMinimized,
                         [&](PendingEvents&) -> Result<bool> { return state_->minimized; });
}

Result<void> Window::close() const {
  return window_op<void>(core_, state_, WindowOp::Close,
                         [&](PendingEvents& events) -> Result<void> {
                           events.push_back({state_, WindowEvent::Kind::CloseRequested});
                           return {};
                         });
}

Result<void> Window::destroy() const {
  return window_op<void>(core_, state_, WindowOp::Destroy,
                         [&](PendingEvents& events) -> Result<void> {
                           core_->destroy_locked(state_, events);
                           return {};
                         });
}

Result<PhysicalSize> Window::outer_size() const {
  return window_op<PhysicalSize>(core_, state_, WindowOp::OuterSize,
                                 [&](PendingEvents&) -> Result<PhysicalSize> {
                                   auto size = state_->inner;
                                   size.height += core_->title_bar_locked(*state_);
                                   return size;
                                 });
}

Result<PhysicalSize> Window::inner_size() const {
  return window_op<PhysicalSize>(
      core_, state_, WindowOp::InnerSize,
      [&](PendingEvents&) -> Result<PhysicalSize> { return state_->inner; });
}

Result<void> Window::set_size(PhysicalSize size) const {
  return window_op<void>(core_, state_, WindowOp::SetSize, [&](PendingEvents&) -> Result<void> {
    if (const auto& min = state_->options.min_inner_size) {
      const double scale = core_->scale_locked(*state_);
      size.width = std::max(size.width, to_pixels(min->width, scale));
      size.height = std::max(size.height, to_pixels(min->height, scale));
    }
    state_->inner = size;
    return {};
  });
}

Result<void> Window::set_position(PhysicalPosition position) const {
  return window_op<void>(core_, state_, WindowOp::SetPosition, [&](PendingEvents&) -> Result<void> {
    state_->position = position;
    return {};
  });
}

Result<PhysicalPosition> Window::outer_position() const {
  return window_op<PhysicalPosition>(
      core_, state_, WindowOp::OuterPosition,
      [&](PendingEvents&) -> Result<PhysicalPosition> { return state_->position; });
}

Result<PhysicalPosition> Window::inner_position() const {
  return window_op<PhysicalPosition>(
      core_, state_, WindowOp::InnerPosition, [&](PendingEvents&) -> Result<PhysicalPosition> {
        auto position = state_->position;
        position.y =
            clamp_i32(static_cast<std::int64_t>(position.y) + core_->title_bar_locked(*state_));
        return position;
      });
}

Result<double> Window::scale_factor() const {
  return window_op<double>(
      core_, state_, WindowOp::ScaleFactor,
      [&](PendingEvents&) -> Result<double> { return core_->scale_locked(*state_); });
}

Result<std::optional<Monitor>> Window::current_monitor() const {
  return window_op<std::optional<Monitor>>(
      core_, state_, WindowOp::CurrentMonitor,
      [&](PendingEvents&) -> Result<std::optional<Monitor>> {
        return core_->desktop.monitor_from_point(state_->position);
      });
}

Result<std::optional<Monitor>> Window::primary_monitor() const {
  return window_op<std::optional<Monitor>>(core_, state_, WindowOp::PrimaryMonitor,
                                           [&](PendingEvents&) -> Result<std::optional<Monitor>> {
                                             return core_->desktop.primary_monitor();
                                           });
}

Result<std::optional<Monitor>> Window::monitor_from_point(PhysicalPosition point) const {
  return window_op<std::optional<Monitor>>(core_, state_, WindowOp::MonitorFromPoint,
                                           [&](PendingEvents&) -> Result<std::optional<Monitor>> {
                                             return core_->desktop.monitor_from_point(point);
                                           });
}

Result<std::optional<PhysicalPosition>> Window::cursor_position() const {
  return window_op<std::optional<PhysicalPosition>>(
      core_, state_, WindowOp::CursorPosition,
      [&](PendingEvents&) -> Result<std::optional<PhysicalPosition>> {
        return core_->desktop.cursor();
      });
}

Result<void> Window::emit(std::string_view event, const Json& payload) const {
  {
    std::lock_guard lock(core_->mutex);
    if (state_->destroyed) return std::unexpected(gone_text(*state_));
  }
  return core_->emit(state_->label, event, payload);
}

void Window::attach_page(std::shared_ptr<PageSink> page) const {
  std::shared_ptr<PageSink> old;
  std::lock_guard lock(core_->mutex);
  old = std::move(state_->page);
  if (old != page) state_->channels.clear();
  if (!state_->destroyed) state_->page = std::move(page);
}

std::shared_ptr<PageSink> Window::page() const {
  std::lock_guard lock(core_->mutex);
  return state_->page;
}

void Window::detach_page() const { attach_page(nullptr); }

std::string Window::open_channel() const {
  std::lock_guard lock(core_->mutex);
  auto id = core_->next_channel++;
  state_->channels.insert(id);
  return "__channel__:" + std::to_string(id);
}

Result<bool> Window::check_navigation(std::string_view url) const {
  auto self = *this;
  return app().run_on_main_wait([&] { return core_->navigation_allowed(self, url); });
}

void Window::set_failure(WindowOp op, std::optional<std::string> message) const {
  std::lock_guard lock(core_->mutex);
  state_->failures[static_cast<std::size_t>(op)] = std::move(message);
}

}  // namespace uvy::shell

namespace uvy::shell {

Result<Window> AppHandle::build_window(WindowOptions options) const {
  return core_->build_window(std::move(options));
}

Result<Window> AppHandle::build_window_from_config(std::string_view label) const {
  const auto* entry = core_->config.window(label);
  if (entry == nullptr) {
    return std::unexpected("the configuration has no window \"" + std::string(label) + "\"");
  }
  return core_->build_window(WindowOptions::from_config(*entry));
}

void AppHandle::set_page_host(std::shared_ptr<PageHost> host) const {
  auto core = core_;
  (void)core->run_blocking([&] {
    std::vector<std::shared_ptr<WindowState>> existing;
    {
      std::lock_guard lock(core->mutex);
      if (core->torn_down.load()) return;
      core->page_host = host;
      existing = core->windows;
    }
    if (!host) return;
    for (const auto& state : existing) {
      auto window = core->window_handle(state);
      host->window_built(window);
      bool visible;
      {
        std::lock_guard lock(core->mutex);
        visible = state->visible && !state->destroyed;
      }
      if (visible) host->window_shown(window);
    }
  });
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& window : core_->windows) {
    if (window->label == label) return core_->window_handle(window);
  }
  return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
  std::lock_guard lock(core_->mutex);
  std::vector<Window> out;
  for (const auto& window : core_->windows) out.push_back(core_->window_handle(window));
  return out;
}

}  // namespace uvy::shell
