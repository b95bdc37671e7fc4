#include "app/meeting/meeting_window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/meeting/meeting_queue.hpp"
#include "app/meeting/meeting_upload.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/window.hpp"

namespace uvy::app {

namespace {

constexpr std::array<json::Field, 3> kFitFields = {json::Field{"width"}, json::Field{"height"},
                                                   json::Field{"visible"}};
constexpr json::RecordShape kFitShape{"Fit", kFitFields, json::UnknownFields::Ignore};

// Nearest integer, halves away from zero; not a number gives 0.
double round_away(double value) {
  const double rounded = std::round(value);
  return std::isnan(rounded) ? 0 : rounded;
}

template <class T>
T clamp_to(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  return static_cast<T>(std::clamp(value, lo, hi));
}

}  // namespace

json::Result<Fit> fit_from_json(const json::Value& value) {
  auto record = json::read_record(value, kFitShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto width = record->get<double>(0);
  if (!width) return std::unexpected(std::move(width.error()));
  auto height = record->get<double>(1);
  if (!height) return std::unexpected(std::move(height.error()));
  auto visible = record->get<bool>(2);
  if (!visible) return std::unexpected(std::move(visible.error()));
  return Fit{*width, *height, *visible};
}

MeetingFrame meeting_window_frame(std::int32_t monitor_x, std::int32_t monitor_y,
                                  std::uint32_t monitor_width, std::uint32_t monitor_height,
                                  double scale, double width, double height) {
  // All in double, which holds every i32 and u32 exactly, and converted only once clamped.
  const double inset = round_away(16 * scale);
  const double w = round_away(std::fmax(width, 0) * scale);
  const double h = round_away(std::fmax(height, 0) * scale);
  const double room_w = std::fmax(static_cast<double>(monitor_width) - inset, 1);
  const double room_h = std::fmax(static_cast<double>(monitor_height) - inset, 1);
  const double frame_w = w <= 0 ? 1 : std::fmin(w, room_w);
  const double frame_h = h <= 0 ? 1 : std::fmin(h, room_h);
  const auto out_w = clamp_to<std::uint32_t>(frame_w);
  const auto out_h = clamp_to<std::uint32_t>(frame_h);
  const double x = static_cast<double>(monitor_x) + static_cast<double>(monitor_width) - inset -
                   static_cast<double>(out_w);
  const double y = static_cast<double>(monitor_y) + static_cast<double>(monitor_height) - inset -
                   static_cast<double>(out_h);
  return {clamp_to<std::int32_t>(x), clamp_to<std::int32_t>(y), out_w, out_h};
}

void build_meeting_window(const shell::AppHandle& app) {
  if (app.get_window(kMeetingWindowLabel)) return;
  shell::WindowOptions options;
  options.label = kMeetingWindowLabel;
  options.page = shell::PageRef::app("index.html");
  options.title = kMeetingWindowTitle;
  options.inner_size = {96, 96};
  options.resizable = false;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.shadow = false;
  options.visible = false;
  options.focused = false;
  auto built = app.build_window(std::move(options));
  if (!built) log::warn(kMeetingLogTarget, "meeting window failed: {}", built.error());
}

std::expected<void, std::string_view> meeting_window_fit(const shell::AppHandle& app,
                                                         const Fit& fit) {
  const auto window = app.get_window(kMeetingWindowLabel);
  if (!window) return std::unexpected(kWindowUnavailable);
  if (!fit.visible) {
    (void)window->hide();
    return {};
  }
  std::optional<shell::Monitor> monitor;
  if (auto current = window->current_monitor(); current && *current) {
    monitor = std::move(**current);
  } else if (auto primary = window->primary_monitor(); primary && *primary) {
    monitor = std::move(**primary);
  }
  if (monitor) {
    const MeetingFrame frame =
        meeting_window_frame(monitor->position.x, monitor->position.y, monitor->size.width,
                             monitor->size.height, monitor->scale_factor, fit.width, fit.height);
    (void)window->set_size({frame.width, frame.height});
    (void)window->set_position({frame.x, frame.y});
  }
  const auto visible = window->is_visible();
  if (!visible || !*visible) (void)window->show();
  return {};
}

void open_meeting_settings(const shell::AppHandle& app) {
  build_meeting_window(app);
  (void)app.emit_to(kMeetingWindowLabel, kMeetingSettingsEvent, nullptr);
  if (const auto window = app.get_window(kMeetingWindowLabel)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace uvy::app
