#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/meeting_watch.hpp"
#include "core/json/reader.hpp"
#include "core/tracker/pause.hpp"
#include "core/tracker/places.hpp"

namespace uvy::app {

inline constexpr std::string_view kSettingsLogTarget = "uvy_desktop_lib::settings";

// The keys of "settings.json" this application reads and writes.
inline constexpr std::string_view kPrivacyKey = "privacy";
inline constexpr std::string_view kPauseKey = "pause";
inline constexpr std::string_view kKeywordsKey = "keywords";
inline constexpr std::string_view kQuickLogShortcutKey = "quick_log_shortcut";
inline constexpr std::string_view kPlacesKey = "places";
// kMeetingWatchKey ("meeting_capture") comes with MeetingWatch.

// The privacy rules' lists as the user keeps them.
struct PrivacyLists {
  std::vector<std::string> excluded;
  std::vector<std::string> private_;  // "private" in the file
  bool operator==(const PrivacyLists&) const = default;
};

// What the settings file holds for this application; every part has its default.
struct LocalSettings {
  PrivacyLists privacy;
  StoredPause pause;
  std::vector<std::string> keywords;
  std::optional<std::string> quick_log_shortcut;
  PlaceList places;
  MeetingWatch meeting_capture;
  bool operator==(const LocalSettings&) const = default;
};

// Readers: an object by field name (unknown names ignored) or an array of the field values in
// declaration order; texts must be strings, lists arrays of strings only, bools true or false,
// times null or integers within the signed 64-bit range.
json::Result<std::vector<std::string>> text_list_from_json(const json::Value& value);
json::Result<PrivacyLists> privacy_lists_from_json(const json::Value& value);
json::Result<StoredPause> stored_pause_from_json(const json::Value& value);
json::Result<std::optional<std::string>> quick_log_shortcut_from_json(const json::Value& value);
json::Result<WifiPlace> wifi_place_from_json(const json::Value& value);
json::Result<std::vector<WifiPlace>> wifi_places_from_json(const json::Value& value);
json::Result<PlaceList> place_list_from_json(const json::Value& value);

// Writers: always the object form, null for an absent time.
json::Value privacy_lists_to_json(const PrivacyLists& lists);
json::Value stored_pause_to_json(const StoredPause& pause);
json::Value text_list_to_json(const std::vector<std::string>& texts);
json::Value wifi_place_to_json(const WifiPlace& place);
json::Value place_list_to_json(const PlaceList& list);

inline constexpr std::size_t kMaxPlaces = 200;
inline constexpr std::size_t kMaxWifiNamesPerPlace = 10;

// The place rules: canonical UUID ids only (stored in lower case), the first of ids equal but
// for case, names trimmed of white space with empty and repeated ones dropped and at most 10
// kept, places without names dropped, at most 200 places.
PlaceList normalize_places(const std::vector<WifiPlace>& places, bool on);

// The id rule of normalize_places: 36 characters of UUID text with version 1 to 8 and variant
// 8, 9, a or b, or the nil or the max UUID.
bool is_place_id(std::string_view id);

}  // namespace uvy::app
