#include "app/settings/settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/testing.hpp"
#include "tests/support/temp_dir.hpp"

namespace uvy::app {
namespace {

namespace fs = std::filesystem;

using ::uvy::test_support::TempDir;

using ::uvy::test_support::read_all;

SettingsStore store_with(const TempDir& dir, std::string_view text) {
  const auto path = dir.path() / "settings.json";
  std::ofstream(path, std::ios::binary) << text;
  return shell::Store::open(path);
}

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Each case stores one key and says what settings_load makes of it.
struct LoadCase {
  std::string file;
  std::function<void(LocalSettings&)> expect;  // changes from the defaults
  bool warned;
};

TEST(SettingsLoad, EveryReaderRule) {
  const std::string warning_pause = "stored pause unreadable: using the default";
  const std::vector<LoadCase> cases = {
      // privacy
      {R"({"privacy":{"excluded":["a"],"private":["b"]}})",
       [](LocalSettings& s) {
         s.privacy = {{"a"}, {"b"}};
       },
       false},
      {R"({"privacy":{"excluded":["a"],"other":1}})",
       [](LocalSettings& s) {
         s.privacy = {{"a"}, {}};
       },
       false},
      {R"({"privacy":[["a"]]})",
       [](LocalSettings& s) {
         s.privacy = {{"a"}, {}};
       },
       false},
      {R"({"privacy":[["a"],["b"],[]]})", {}, true},
      {R"({"privacy":null})", {}, true},
      {R"({"privacy":{"excluded":null}})", {}, true},
      {R"({"privacy":{"excluded":["a",1]}})", {}, true},
      // pause
      {R"({"pause":{"paused":true,"pending":false}})",
       [](LocalSettings& s) { s.pause.paused = true; }, false},
      {R"({"pause":{"paused":true}})", {}, true},
      {R"({"pause":{"paused":true,"until_ms":1.0,"pending":false}})", {}, true},
      {R"({"pause":{"paused":true,"until_ms":1e3,"pending":false}})", {}, true},
      {R"({"pause":{"paused":true,"until_ms":9223372036854775808,"pending":false}})", {}, true},
      {R"({"pause":{"paused":true,"until_ms":-9223372036854775808,"changed_at_ms":null,"pending":true}})",
       [](LocalSettings& s) {
         s.pause = {true, std::numeric_limits<std::int64_t>::min(), std::nullopt, true};
       },
       false},
      {R"({"pause":[true,5,6,false]})",
       [](LocalSettings& s) {
         s.pause = {true, 5, 6, false};
       },
       false},
      {R"({"pause":[true,5,6]})", {}, true},
      {R"({"pause":[true,null,null,false,1]})", {}, true},
      {R"({"pause":{"paused":"yes","pending":false}})", {}, true},
      // keywords
      {R"({"keywords":["x","y"]})",
       [](LocalSettings& s) {
         s.keywords = {"x", "y"};
       },
       false},
      {R"({"keywords":["x",2]})", {}, true},
      {R"({"keywords":"x"})", {}, true},
      // quick_log_shortcut
      {R"({"quick_log_shortcut":" Ctrl+K "})",
       [](LocalSettings& s) { s.quick_log_shortcut = " Ctrl+K "; }, false},
      {R"({"quick_log_shortcut":null})", {}, false},
      {R"({"quick_log_shortcut":7})", {}, true},
      // places
      {R"({"places":{"places":[{"id":")" + kUuid + R"(","wifi_names":["home"]}],"on":true}})",
       [](LocalSettings& s) {
         s.places = {{{kUuid, {"home"}}}, true};
       },
       false},
      {R"({"places":[[[")" + kUuid + R"(",["home"]]]]})",
       [](LocalSettings& s) {
         s.places = {{{kUuid, {"home"}}}, false};
       },
       false},
      {R"({"places":{"on":true}})", [](LocalSettings& s) { s.places.on = true; }, false},
      {R"({"places":{"places":[{"wifi_names":["home"]}]}})", {}, true},
      {R"({"places":{"places":[],"on":null}})", {}, true},
      // loaded places obey the place rules
      {R"({"places":{"places":[{"id":"not-a-uuid","wifi_names":["a"]},{"id":")" + kUuid +
           R"(","wifi_names":[" a ","a"]}]}})",
       [](LocalSettings& s) {
         s.places = {{{kUuid, {"a"}}}, false};
       },
       false},
      // meeting_capture
      {R"({"meeting_capture":{}})", {}, false},
      {R"({"meeting_capture":{"on":true,"extra":1}})",
       [](LocalSettings& s) { s.meeting_capture.on = true; }, false},
      {R"({"meeting_capture":{"on":1}})", {}, true},
      // unknown top-level keys are not ours
      {R"({"theme":"dark"})", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    auto store = store_with(dir, c.file);
    ASSERT_TRUE(store);
    log::ScopedCapture capture;
    LocalSettings expected;
    if (c.expect) c.expect(expected);
    EXPECT_EQ(settings_load(store), expected);
    const auto warnings = capture->messages(kSettingsLogTarget);
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    const std::string key = json::parse(c.file)->begin().key();
    if (c.warned && !warnings.empty()) {
      EXPECT_EQ(warnings[0], "stored " + key + " unreadable: using the default");
    }
  }
}

TEST(SettingsLoad, OneUnreadableKeyLeavesTheOthers) {
  TempDir dir;
  auto store = store_with(
      dir, R"({"privacy":null,"keywords":["k"],"pause":{"paused":true,"pending":true}})");
  log::ScopedCapture capture;
  const auto settings = settings_load(store);
  EXPECT_EQ(settings.privacy, PrivacyLists{});
  EXPECT_EQ(settings.keywords, std::vector<std::string>{"k"});
  EXPECT_TRUE(settings.pause.paused);
  EXPECT_EQ(capture->messages(kSettingsLogTarget),
            std::vector<std::string>{"stored privacy unreadable: using the default"});
  // Nothing is written back.
  EXPECT_EQ(read_all(dir.path() / "settings.json"),
            R"({"privacy":null,"keywords":["k"],"pause":{"paused":true,"pending":true}})");
}

TEST(SettingsLoad, MissingDamagedOrUnavailableStoreGivesDefaults) {
  {
    TempDir dir;
    log::ScopedCapture capture;
    EXPECT_EQ(settings_load(shell::Store::open(dir.path() / "settings.json")), LocalSettings{});
    EXPECT_TRUE(capture->messages(kSettingsLogTarget).empty());
  }
  {
    TempDir dir;
    log::ScopedCapture capture;
    EXPECT_EQ(settings_load(store_with(dir, "{\"privacy\":")), LocalSettings{});
    EXPECT_TRUE(capture->messages(kSettingsLogTarget).empty());
  }
  {
    log::ScopedCapture capture;
    EXPECT_EQ(settings_load(SettingsStore(std::unexpected("no data folder"))), LocalSettings{});
    EXPECT_EQ(capture->messages(kSettingsLogTarget),
              std::vector<std::string>{"settings store unavailable: starting from defaults"});
  }
}

TEST(SettingsSaveKey, WritersRoundTripThroughTheFile) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  auto store = shell::Store::open(path);
  ASSERT_TRUE(store);
  LocalSettings settings;
  settings.privacy = {{"Slack"}, {"example.com"}};
  settings.pause = {true, 1767225600000, std::nullopt, true};
  settings.keywords = {"plan", "review"};
  settings.places = {{{kUuid, {"home", "home-5G"}}}, true};
  settings.meeting_capture = {true, false, true, false, true};
  log::ScopedCapture capture;
  save_privacy_lists(store, settings.privacy);
  save_stored_pause(store, settings.pause);
  save_keywords(store, settings.keywords);
  settings_save_key(store, kQuickLogShortcutKey, "Ctrl+K");
  settings.quick_log_shortcut = "Ctrl+K";
  save_place_list(store, settings.places);
  save_meeting_watch(store, settings.meeting_capture);
  EXPECT_TRUE(capture->messages(kSettingsLogTarget).empty());

  // Each save wrote the whole store at once, in the object forms.
  auto file = json::parse(read_all(path));
  ASSERT_TRUE(file);
  EXPECT_EQ(json::to_text((*file)["pause"]),
            R"({"paused":true,"until_ms":1767225600000,"changed_at_ms":null,"pending":true})");
  EXPECT_EQ(json::to_text((*file)["privacy"]),
            R"({"excluded":["Slack"],"private":["example.com"]})");
  EXPECT_EQ(json::to_text((*file)["places"]),
            R"({"places":[{"id":")" + kUuid + R"(","wifi_names":["home","home-5G"]}],"on":true})");
  EXPECT_EQ(settings_load(shell::Store::open(path)), settings);
}

TEST(SettingsSaveKey, FailuresAreLoggedWithTheKey) {
  log::ScopedCapture capture;
  settings_save_key(SettingsStore(std::unexpected("gone")), "keywords", json::Value::array());
  TempDir dir;
  auto store = shell::Store::open(dir.path() / "sub" / "settings.json");  // folder missing
  ASSERT_TRUE(store);
  settings_save_key(store, "pause", json::Value(true));
  EXPECT_EQ(capture->messages(kSettingsLogTarget),
            (std::vector<std::string>{"settings store unavailable (keywords not saved)",
                                      "saving the settings store failed (pause)"}));
  // The value stays set for the next save that works.
  EXPECT_EQ((*store)->get("pause"), json::Value(true));
}

TEST(PrivacyGet, AnswersTheStoredListsInKeyOrder) {
  TempDir dir;
  auto store = store_with(dir, R"({"privacy":{"private":["p"],"excluded":["e"]}})");
  EXPECT_EQ(json::to_text(privacy_get_answer(privacy_get_read(store))),
            R"({"excluded":["e"],"private":["p"]})");
  TempDir empty;
  EXPECT_EQ(
      json::to_text(privacy_get_answer(privacy_get_read(shell::Store::open(empty.path() / "s")))),
      R"({"excluded":[],"private":[]})");
}

TEST(SettingsThroughTheApp, StorePluginHoldsOneSharedSettingsFile) {
  TempDir dir;
  shell::Builder builder;
  builder.paths({.data_dir = dir.path() / "data", .log_dir = dir.path() / "logs"});
  builder.plugin(shell::store_plugin());
  auto app = builder.build(shell::testing::test_config());
  ASSERT_TRUE(app);
  const auto handle = app->handle();
  EXPECT_EQ(settings_load(handle), LocalSettings{});
  save_keywords(handle, {"standup"});
  save_stored_pause(handle, {true, std::nullopt, 5, false});
  // Every caller shares the one in-memory store, and each save reached the file.
  EXPECT_EQ(open_settings_store(handle)->get(), open_settings_store(handle)->get());
  auto reread = shell::Store::open(dir.path() / "data" / "settings.json");
  ASSERT_TRUE(reread);
  const auto settings = settings_load(reread);
  EXPECT_EQ(settings.keywords, std::vector<std::string>{"standup"});
  EXPECT_EQ(settings.pause, (StoredPause{true, std::nullopt, 5, false}));
  EXPECT_EQ(settings_load(handle), settings);

  shell::Builder bare;
  auto without = bare.build(shell::testing::test_config());
  log::ScopedCapture capture;
  EXPECT_EQ(settings_load(without->handle()), LocalSettings{});
  settings_save_key(without->handle(), "places", json::Value::object());
  EXPECT_EQ(capture->messages(kSettingsLogTarget),
            (std::vector<std::string>{"settings store unavailable: starting from defaults",
                                      "settings store unavailable (places not saved)"}));
}

}  // namespace
}  // namespace uvy::app
