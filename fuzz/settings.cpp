// The settings file as the store reads it from disk and the settings commands' arguments: what is
// read writes back and reads the same, and the place rules hold whatever the file says.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands/command_args.hpp"
#include "app/settings/local_settings.hpp"
#include "app/settings/meeting_watch.hpp"
#include "app/settings/settings_store.hpp"
#include "app/tracking/pause_rules.hpp"
#include "app/tracking/tracking_commands.hpp"
#include "core/json/reader.hpp"
#include "core/time/time.hpp"
#include "fuzz/support/check.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/plugins/store.hpp"
#include "platform/shell/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace uvy;

const fs::path& scratch() {
  static const fs::path dir = [] {
    // Every save syncs the file and its folder: on tmpfs that costs nothing.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path path = base / ("uvy-fuzz-settings-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return dir;
}

void check_place_rules(const PlaceList& list) {
  FUZZ_CHECK(list.places.size() <= app::kMaxPlaces);
  for (const WifiPlace& place : list.places) {
    FUZZ_CHECK(app::is_place_id(place.id));
    FUZZ_CHECK(!place.wifi_names.empty() && place.wifi_names.size() <= app::kMaxWifiNamesPerPlace);
  }
  FUZZ_CHECK(app::normalize_places(list.places, list.on) == list);
}

void check_file(std::string_view bytes) {
  fs::remove_all(scratch());
  fs::create_directories(scratch());
  const fs::path file = scratch() / "settings.json";
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const app::SettingsStore store = shell::Store::open(file);
  FUZZ_CHECK(store.has_value());
  const app::LocalSettings loaded = app::settings_load(store);
  check_place_rules(loaded.places);

  // Saved part by part into a fresh file, the settings read back as they were.
  const app::SettingsStore copy = shell::Store::open(scratch() / "copy.json");
  FUZZ_CHECK(copy.has_value());
  app::save_privacy_lists(copy, loaded.privacy);
  app::save_stored_pause(copy, loaded.pause);
  app::save_keywords(copy, loaded.keywords);
  app::save_place_list(copy, loaded.places);
  app::save_meeting_watch(copy, loaded.meeting_capture);
  if (loaded.quick_log_shortcut) {
    app::settings_save_key(copy, app::kQuickLogShortcutKey, *loaded.quick_log_shortcut);
  }
  const app::SettingsStore reopened = shell::Store::open(scratch() / "copy.json");
  FUZZ_CHECK(reopened.has_value());
  FUZZ_CHECK(app::settings_load(reopened) == loaded);
}

// The readers look at no managed state: an application that never runs is enough.
const shell::AppHandle& app_handle() {
  static shell::App* const app =
      new shell::App(shell::Builder{}.build(shell::testing::test_config()).value());
  static const shell::AppHandle handle = app->handle();
  return handle;
}

void check_arguments(const json::Value& args) {
  shell::CommandCall call(app_handle(), shell::InvokeRequest{"settings", args, "main"},
                          shell::Resolver{});
  for (const char* key : {"excluded", "private", "keywords"}) {
    if (auto list = app::read_text_list_argument(call, key)) {
      FUZZ_CHECK(app::text_list_from_json(app::text_list_to_json(*list)) == *list);
    }
  }
  if (auto places = app::read_record_argument(
          call, "places", [](const json::Value& v) { return app::wifi_places_from_json(v); })) {
    const PlaceList list = app::normalize_places(*places, true);
    check_place_rules(list);
    FUZZ_CHECK(app::place_list_from_json(app::place_list_to_json(list)) == list);
  }
  if (auto watch = app::read_record_argument(
          call, "watch", [](const json::Value& v) { return app::meeting_watch_from_json(v); })) {
    FUZZ_CHECK(app::meeting_watch_from_json(app::meeting_watch_to_json(*watch)) == *watch);
    const auto text = json::parse(app::meeting_watch_json_text(*watch));
    FUZZ_CHECK(text && app::meeting_watch_from_json(*text) == *watch);
  }
  if (auto pause = app::read_record_argument(
          call, "pause", [](const json::Value& v) { return app::stored_pause_from_json(v); })) {
    FUZZ_CHECK(app::stored_pause_from_json(app::stored_pause_to_json(*pause)) == *pause);
  }
  (void)app::read_optional_text_argument(call, "accelerator");
  if (auto count = app::read_optional_count_argument(call, "limit"); count && *count) {
    FUZZ_CHECK(app::argument_value(call, "limit")->is_number_unsigned());
  }

  // tracking_pause: its end lies after now, whatever the numbers.
  if (auto request = app::read_pause_request(args)) {
    // The wall clock reads 0 before 1970.
    for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1767225600000}, kRfc3339MaxMs}) {
      for (const std::int64_t offset :
           {std::int64_t{0}, std::int64_t{-50400000}, std::int64_t{50400000}}) {
        if (auto end = app::pause_request_end(*request, now, offset)) FUZZ_CHECK(*end > now);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = uvy::fuzz::as_text(data, size);
  check_file(text);
  if (auto args = json::parse(text)) check_arguments(*args);
  return 0;
}
