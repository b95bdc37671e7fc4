#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/settings/local_settings.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/plugins/store.hpp"

namespace uvy::app {

inline constexpr std::string_view kSettingsStoreName = "settings.json";

// The shared "settings.json" store, or why it could not be opened.
using SettingsStore = std::expected<std::shared_ptr<shell::Store>, std::string>;

// Reads the six keys; a missing store or key gives its default, an unreadable key a warning and
// its default. Nothing is written back.
LocalSettings settings_load(const SettingsStore& store);

// Sets the key and saves the whole store at once; failures are logged, never returned.
void settings_save_key(const SettingsStore& store, std::string_view key, json::Value value);

void save_privacy_lists(const SettingsStore& store, const PrivacyLists& lists);
void save_stored_pause(const SettingsStore& store, const StoredPause& pause);
void save_keywords(const SettingsStore& store, const std::vector<std::string>& keywords);
void save_place_list(const SettingsStore& store, const PlaceList& places);
void save_meeting_watch(const SettingsStore& store, const MeetingWatch& watch);

// The privacy_get command: the stored lists, answered as {"excluded": [...], "private": [...]}.
PrivacyLists privacy_get_read(const SettingsStore& store);
json::Value privacy_get_answer(const PrivacyLists& lists);

// The same through the application: the store plugin's shared "settings.json" store.
SettingsStore open_settings_store(const shell::AppHandle& app);
LocalSettings settings_load(const shell::AppHandle& app);
void settings_save_key(const shell::AppHandle& app, std::string_view key, json::Value value);
void save_privacy_lists(const shell::AppHandle& app, const PrivacyLists& lists);
void save_stored_pause(const shell::AppHandle& app, const StoredPause& pause);
void save_keywords(const shell::AppHandle& app, const std::vector<std::string>& keywords);
void save_place_list(const shell::AppHandle& app, const PlaceList& places);
void save_meeting_watch(const shell::AppHandle& app, const MeetingWatch& watch);
PrivacyLists privacy_get_read(const shell::AppHandle& app);

}  // namespace uvy::app
