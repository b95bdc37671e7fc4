#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/json/reader.hpp"
#include "platform/shell/app.hpp"

// The meeting window: a small floating window the front end sizes and shows through
// `meeting_window_fit`, kept at the bottom-right corner of its screen.
namespace uvy::app {

inline constexpr std::string_view kMeetingWindowTitle = "UVY meeting capture";
inline constexpr std::string_view kMeetingSettingsEvent = "meeting://settings";
inline constexpr std::string_view kWindowUnavailable = "window_unavailable";

// The front end's wish: content size in logical units and whether the window is shown.
struct Fit {
  double width = 0;
  double height = 0;
  bool visible = false;
  bool operator==(const Fit&) const = default;
};

// {"width": number, "height": number, "visible": bool}, all required, or [width, height, visible].
json::Result<Fit> fit_from_json(const json::Value& value);

// Physical pixels.
struct MeetingFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MeetingFrame&) const = default;
};

// The window's frame on a monitor: the content size scaled, kept within the monitor less a
// 16-unit inset, its bottom-right corner that inset inside the monitor's. Rounds halves away from
// zero; anything not a number counts as 0; the clamps are done before converting.
MeetingFrame meeting_window_frame(std::int32_t monitor_x, std::int32_t monitor_y,
                                  std::uint32_t monitor_width, std::uint32_t monitor_height,
                                  double scale, double width, double height);

// Creates the hidden "meeting" window unless it exists; a failure is logged.
void build_meeting_window(const shell::AppHandle& app);

// The body of `meeting_window_fit`: "window_unavailable" when there is no meeting window; the
// individual window operations' failures are ignored.
std::expected<void, std::string_view> meeting_window_fit(const shell::AppHandle& app,
                                                         const Fit& fit);

// Brings up the meeting window on its settings page; never fails.
void open_meeting_settings(const shell::AppHandle& app);

}  // namespace uvy::app
