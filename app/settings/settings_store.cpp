#include "app/settings/settings_store.hpp"

#include "platform/runtime/log.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace uvy::app {
namespace {

// One key's part: none when the key is missing or unreadable (after its warning).
template <class T, class Read>
std::optional<T> read_key(const shell::Store& store, std::string_view key, Read read) {
  auto value = store.get(key);
  if (!value) return std::nullopt;
  auto part = read(*value);
  if (!part) {
    log::warn(kSettingsLogTarget, "stored {} unreadable: using the default", key);
    return std::nullopt;
  }
  return std::move(*part);
}

}  // namespace

LocalSettings settings_load(const SettingsStore& store) {
  LocalSettings settings;
  if (!store) {
    log::warn(kSettingsLogTarget, "settings store unavailable: starting from defaults");
    return settings;
  }
  const shell::Store& s = **store;
  if (auto part = read_key<PrivacyLists>(s, kPrivacyKey, privacy_lists_from_json)) {
    settings.privacy = std::move(*part);
  }
  if (auto part = read_key<StoredPause>(s, kPauseKey, stored_pause_from_json)) {
    settings.pause = *part;
  }
  if (auto part = read_key<std::vector<std::string>>(s, kKeywordsKey, text_list_from_json)) {
    settings.keywords = std::move(*part);
  }
  if (auto part = read_key<std::optional<std::string>>(s, kQuickLogShortcutKey,
                                                       quick_log_shortcut_from_json)) {
    settings.quick_log_shortcut = std::move(*part);
  }
  if (auto part = read_key<PlaceList>(s, kPlacesKey, place_list_from_json)) {
    settings.places = std::move(*part);
  }
  // A loaded list obeys the place rules whatever the file holds.
  settings.places = normalize_places(settings.places.places, settings.places.on);
  if (auto part = read_key<MeetingWatch>(s, kMeetingWatchKey, meeting_watch_from_json)) {
    settings.meeting_capture = *part;
  }
  return settings;
}

void settings_save_key(const SettingsStore& store, std::string_view key, json::Value value) {
  if (!store) {
    log::warn(kSettingsLogTarget, "settings store unavailable ({} not saved)", key);
    return;
  }
  (*store)->set(std::string(key), std::move(value));
  if (!(*store)->save()) {
    log::warn(kSettingsLogTarget, "saving the settings store failed ({})", key);
  }
}

void save_privacy_lists(const SettingsStore& store, const PrivacyLists& lists) {
  settings_save_key(store, kPrivacyKey, privacy_lists_to_json(lists));
}

void save_stored_pause(const SettingsStore& store, const StoredPause& pause) {
  settings_save_key(store, kPauseKey, stored_pause_to_json(pause));
}

void save_keywords(const SettingsStore& store, const std::vector<std::string>& keywords) {
  settings_save_key(store, kKeywordsKey, text_list_to_json(keywords));
}

void save_place_list(const SettingsStore& store, const PlaceList& places) {
  settings_save_key(store, kPlacesKey, place_list_to_json(places));
}

void save_meeting_watch(const SettingsStore& store, const MeetingWatch& watch) {
  settings_save_key(store, kMeetingWatchKey, meeting_watch_to_json(watch));
}

PrivacyLists privacy_get_read(const SettingsStore& store) { return settings_load(store).privacy; }

json::Value privacy_get_answer(const PrivacyLists& lists) { return privacy_lists_to_json(lists); }

SettingsStore open_settings_store(const shell::AppHandle& app) {
  return shell::open_store(app, kSettingsStoreName);
}

LocalSettings settings_load(const shell::AppHandle& app) {
  return settings_load(open_settings_store(app));
}

void settings_save_key(const shell::AppHandle& app, std::string_view key, json::Value value) {
  settings_save_key(open_settings_store(app), key, std::move(value));
}

void save_privacy_lists(const shell::AppHandle& app, const PrivacyLists& lists) {
  save_privacy_lists(open_settings_store(app), lists);
}

void save_stored_pause(const shell::AppHandle& app, const StoredPause& pause) {
  save_stored_pause(open_settings_store(app), pause);
}

void save_keywords(const shell::AppHandle& app, const std::vector<std::string>& keywords) {
  save_keywords(open_settings_store(app), keywords);
}

void save_place_list(const shell::AppHandle& app, const PlaceList& places) {
  save_place_list(open_settings_store(app), places);
}

void save_meeting_watch(const shell::AppHandle& app, const MeetingWatch& watch) {
  save_meeting_watch(open_settings_store(app), watch);
}

PrivacyLists privacy_get_read(const shell::AppHandle& app) {
  return privacy_get_read(open_settings_store(app));
}

}  // namespace uvy::app
