#pragma once

#include <string>

#include "core/json/reader.hpp"

namespace uvy::app {

// The meeting-capture switches, kept in the settings under "meeting_capture".
struct MeetingWatch {
  bool on = false;
  bool teams = true;
  bool zoom = true;
  bool live_captions = true;
  bool offered = false;

  bool operator==(const MeetingWatch&) const = default;
};

inline constexpr std::string_view kMeetingWatchKey = "meeting_capture";

// An object whose missing keys take the defaults above (unknown keys are ignored), or an array of
// up to five bools in the order on, teams, zoom, live_captions, offered. A value that is not a
// bool is an error.
json::Result<MeetingWatch> meeting_watch_from_json(const json::Value& value);

// {"on":...,"teams":...,"zoom":...,"live_captions":...,"offered":...}, in that order.
void write_meeting_watch(std::string& out, const MeetingWatch& watch);
std::string meeting_watch_json_text(const MeetingWatch& watch);
json::Value meeting_watch_to_json(const MeetingWatch& watch);

}  // namespace uvy::app
