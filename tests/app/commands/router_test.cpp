#include "app/commands/router.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/commands_ui/app_info.hpp"
#include "app/commands_ui/external_links.hpp"
#include "app/commands_ui/ui_host.hpp"
#include "app/config/shell_config.hpp"
#include "app/lib/base/app_state.hpp"
#include "app/meeting/meeting_capture.hpp"
#include "app/meeting/meeting_store.hpp"
#include "app/nudges/nudges.hpp"
#include "app/platform/macos/wifi.hpp"
#include "app/shortcut/quick_log.hpp"
#include "app/voice/voice_recorder.hpp"
#include "core/json/document.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/shortcut.hpp"
#include "platform/shell/testing.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/fake_credential_store.hpp"
#include "tests/app/nudges/nudge_fixture.hpp"
#include "tests/app/voice/scripted_mic.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::app {
namespace {

using shell::InvokeResponse;
using shell::Json;

// Every command of both tables.
const std::vector<std::string> kUiNames = {"session_status", "sign_in_code", "sign_in_token",
                                           "sign_in_google", "sign_out",     "api_fetch",
                                           "open_external",  "window_show",  "app_info"};
const std::vector<std::string> kMainNames = {"tracker_status",
                                             "tracking_pause",
                                             "tracking_resume",
                                             "keywords_set",
                                             "recent_events",
                                             "wifi_status",
                                             "wifi_allow",
                                             "wifi_open_settings",
                                             "places_set",
                                             "privacy_get",
                                             "privacy_set",
                                             "quick_log_open",
                                             "quick_log_shortcut_get",
                                             "quick_log_shortcut_set",
                                             "nudge_show",
                                             "nudge_clear",
                                             "notifications_permission",
                                             "notifications_request_permission",
                                             "countdown_set",
                                             "meeting_state",
                                             "meeting_queue",
                                             "meeting_ignore",
                                             "meeting_watch_set",
                                             "meeting_switch_on",
                                             "meeting_window_fit",
                                             "voice_permission",
                                             "voice_start",
                                             "voice_stop",
                                             "voice_cancel",
                                             "voice_take",
                                             "accessibility_status",
                                             "accessibility_request"};

// A tracker thread that answers every question with a fixed status and keeps what it was told.
class FakeTracker {
 public:
  explicit FakeTracker(TrackerReceiver receiver)
      : thread_([this, rx = std::move(receiver)]() mutable { serve(rx); }) {}
  ~FakeTracker() { end(); }

  // Ends the thread as a tracker that has stopped: later sends fail.
  void end() {
    if (thread_.joinable()) {
      stop_sender_.send(tracker_msg::Flush{});
      thread_.join();
    }
  }
  void set_stop_sender(TrackerSender sender) { stop_sender_ = std::move(sender); }

  std::vector<std::string> told() {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  void serve(TrackerReceiver& rx) {
    for (;;) {
      auto message = rx.wait_until(std::nullopt);
      if (!message || std::holds_alternative<tracker_msg::Flush>(*message)) return;
      TrackerStatus status = initial_tracker_status(true);
      std::lock_guard lock(mutex_);
      if (auto* pause = std::get_if<tracker_msg::PauseUntil>(&*message)) {
        status.state = TrackerState::Paused;
        status.paused_until_ms = pause->until_ms;
        pause->reply.send(status);
      } else if (auto* resume = std::get_if<tracker_msg::Resume>(&*message)) {
        status.state = TrackerState::Tracking;
        resume->reply.send(status);
      } else if (auto* privacy = std::get_if<tracker_msg::SetPrivacy>(&*message)) {
        told_.push_back("privacy " + json::Value(privacy->excluded).dump() + " " +
                        json::Value(privacy->private_).dump());
        privacy->reply.send(status);
      } else if (auto* keywords = std::get_if<tracker_msg::SetKeywords>(&*message)) {
        told_.push_back("keywords " + json::Value(keywords->keywords).dump());
      } else if (auto* places = std::get_if<tracker_msg::SetPlaces>(&*message)) {
        told_.push_back("places " + std::to_string(places->places.size()) + " " +
                        (places->on ? "on" : "off"));
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::string> told_;
  TrackerSender stop_sender_;
  std::thread thread_;
};

bool is_error_text(const InvokeResponse& response, const std::string& text) {
  return !response.is_ok() && response.json() == Json(text);
}

// An app whose invoke handler is the router, with or without the states the commands use.
class Router : public ::testing::Test {
 protected:
  void TearDown() override {
    running_.reset();
    tracker_.reset();
    if (ticker_) ticker_->close();
    capture_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void start(bool with_states) {
    shell::Builder builder;
    builder.invoke_handler(route_command);
    if (with_states) {
      auto started = dev::DevService::start();
      ASSERT_TRUE(started.has_value());
      dev_ = std::move(*started);
      dir_ = std::filesystem::temp_directory_path() /
             ("uvy-router-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_ / "data");
      builder.paths({dir_ / "data", dir_ / "log"});

      UiHostOptions options;
      options.base_url = dev_->base_url();
      options.open_keychain = [] { return std::make_shared<sim::FakeCredentialStore>(); };
      builder.plugin(shell::store_plugin())
          .plugin(shell::global_shortcut_plugin())
          .plugin(shell::opener_plugin(opener_))
          .plugin(ui_host_plugin(std::move(options)));
      builder.manage(std::make_shared<QuickLogShortcut>());
      builder.manage(nudges_world_.nudges());
      builder.manage(desktop_.services());

      auto conn = sqlite::Connection::open(dir_ / "meetings.sqlite3",
                                           sqlite::kOpenReadWrite | sqlite::kOpenCreate);
      ASSERT_TRUE(conn.has_value());
      auto store = meeting_store_open(std::move(*conn));
      ASSERT_TRUE(store.has_value());
      auto [sender, receiver] = runtime::channel<CaptionsMessage>();
      captions_ = std::move(receiver);
      capture_ =
          std::make_shared<MeetingCapture>(std::move(sender), MeetingWatch{}, std::move(*store));
      builder.manage(capture_);

      auto outbox = outbox_open(dir_ / "data");
      ASSERT_TRUE(outbox.has_value());
      auto [tracker_sender, tracker_receiver] = runtime::channel<TrackerMessage>();
      tracker_ = std::make_unique<FakeTracker>(std::move(tracker_receiver));
      tracker_->set_stop_sender(tracker_sender);
      builder.manage(std::make_shared<AppState>(AppState{
          .tracker = {tracker_sender, std::make_shared<runtime::Guarded<TrackerStatus>>(
                                          initial_tracker_status(false))},
          .upload_status = make_upload_status(),
          .outbox = std::make_shared<runtime::Guarded<Outbox>>(std::move(*outbox)),
          .api = nullptr,
      }));

      ticker_ = std::make_shared<testing::ManualTicker>();
      VoiceRecorderDeps deps;
      deps.tick = ticker_->tick();
      builder.manage(std::make_shared<VoiceRecorder>(
          make_recording_flag(), std::make_unique<testing::ScriptedMic>(mic_), std::move(deps)));
    }
    auto app = builder.build(shell::testing::test_config());
    ASSERT_TRUE(app.has_value()) << app.error();
    running_ = std::make_unique<shell::testing::RunningApp>(std::move(*app));
    ASSERT_TRUE(running_->ready());
    app_ = running_->handle();
  }

  InvokeResponse call(std::string name, Json args = Json::object(), std::string label = "main") {
    return shell::testing::invoke_and_wait(*app_, {std::move(name), std::move(args), label});
  }

  std::unique_ptr<dev::DevService> dev_;
  std::filesystem::path dir_;
  std::shared_ptr<shell::RecordingOpener> opener_ = std::make_shared<shell::RecordingOpener>();
  testing::NotifyWorld nudges_world_;
  sim::SimDesktop desktop_;
  runtime::Receiver<CaptionsMessage> captions_;
  std::shared_ptr<MeetingCapture> capture_;
  std::shared_ptr<testing::ScriptedMicState> mic_ = std::make_shared<testing::ScriptedMicState>();
  std::shared_ptr<testing::ManualTicker> ticker_;
  std::unique_ptr<FakeTracker> tracker_;
  std::unique_ptr<shell::testing::RunningApp> running_;
  std::optional<shell::AppHandle> app_;
};

TEST(CommandRouting, UiGroupIsExactlyTheNineBridgeCommands) {
  for (const auto& name : kUiNames) EXPECT_TRUE(is_ui_command(name)) << name;
  for (const auto& name : kMainNames) EXPECT_FALSE(is_ui_command(name)) << name;
  EXPECT_FALSE(is_ui_command("App_info"));
  EXPECT_FALSE(is_ui_command(""));
}

TEST_F(Router, NamesMatchByteForByte) {
  start(false);
  for (const std::string name :
       {"App_info", "app_info ", "appinfo", "APP_INFO", "", "plugin:opener|open_url",
        "tracking_pause\n", "a_name_longer_than_any_command_of_the_two_tables_at_all"}) {
    EXPECT_TRUE(is_error_text(call(name), shell::unknown_command_text(name))) << name;
  }
  // Every listed name is known: without the states, none of them is an unknown command.
  for (const auto& names : {kUiNames, kMainNames}) {
    for (const auto& name : names) {
      EXPECT_FALSE(is_error_text(call(name), shell::unknown_command_text(name))) << name;
    }
  }
}

// States are read before arguments: a missing state wins over a wrong argument.
TEST_F(Router, MissingStateNamesTheKeyBeforeAnyArgumentIsRead) {
  start(false);
  struct Case {
    std::string name;
    std::string key;
    Json args;
  };
  const std::vector<Case> cases = {
      {"session_status", "host", Json::object()},
      {"sign_in_code", "host", {{"email", 1}}},
      {"sign_in_token", "host", Json::object()},
      {"sign_in_google", "host", Json::object()},
      {"sign_out", "host", Json::object()},
      {"api_fetch", "host", {{"request", 1}}},
      {"open_external", "host", {{"url", false}}},
      {"app_info", "host", {{"anything", 1}}},
      {"wifi_status", "desktop", Json::object()},
      {"wifi_allow", "desktop", Json::object()},
      {"accessibility_status", "desktop", Json::object()},
      {"accessibility_request", "desktop", Json::object()},
      {"quick_log_shortcut_get", "state", Json::object()},
      {"nudge_show", "nudges", {{"nudge", 1}}},
      {"nudge_clear", "nudges", {{"nudge_id", "x"}}},
      {"notifications_permission", "nudges", Json::object()},
      {"notifications_request_permission", "nudges", Json::object()},
      {"meeting_queue", "capture", {{"op", 1}}},
      {"meeting_state", "capture", Json::object()},
      {"tracker_status", "state", Json::object()},
      {"tracking_pause", "state", {{"forMs", 2.5}}},
      {"tracking_resume", "state", Json::object()},
      {"keywords_set", "state", Json::object()},
      {"recent_events", "state", {{"limit", -1}}},
      {"places_set", "state", Json::object()},
      {"privacy_set", "state", Json::object()},
      {"meeting_ignore", "capture", Json::object()},
      {"meeting_watch_set", "capture", {{"watch", 1}}},
      {"meeting_switch_on", "capture", Json::object()},
      {"voice_permission", "voice", Json::object()},
      {"voice_start", "voice", Json::object()},
      {"voice_stop", "voice", Json::object()},
      {"voice_cancel", "voice", Json::object()},
      {"voice_take", "voice", {{"id", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_error_text(call(c.name, c.args), shell::missing_state_text(c.name, c.key)))
        << c.name << ": " << call(c.name, c.args).json().dump();
  }
}

TEST_F(Router, BadArgumentsAreTheShellsArgumentError) {
  start(true);
  struct Case {
    std::string name;
    Json args;
    std::string key;
  };
  const std::vector<Case> cases = {
      // Tasks read their arguments when they run and answer the error themselves.
      {"sign_in_code", {{"email", 1}, {"code", "123456"}}, "email"},
      {"sign_in_code", {{"email", "a@example.com"}}, "code"},
      {"sign_in_token", {{"token", nullptr}}, "token"},
      {"api_fetch", Json::object(), "request"},
      {"api_fetch", {{"request", {{"method", "GET"}}}}, "request"},
      {"open_external", {{"url", 5}}, "url"},
      {"window_show", {{"window", "settings"}}, "window"},
      {"window_show", {{"window", "main"}, {"path", 5}}, "path"},
      {"voice_start", Json::object(), "onLevel"},
      {"voice_start", {{"onLevel", "not a channel"}}, "onLevel"},
      {"nudge_show", {{"nudge", Json::object()}}, "nudge"},
      {"nudge_clear", {{"nudge_id", "x"}}, "nudgeId"},
      {"countdown_set", {{"countdown", 5}}, "countdown"},
      {"meeting_queue", {{"op", 1}}, "op"},
      {"tracking_pause", {{"forMs", 2.5}}, "forMs"},
      {"tracking_pause", {{"forMs", 1e3}}, "forMs"},
      {"tracking_pause", {{"forMs", "60000"}}, "forMs"},
      {"tracking_pause", {{"untilMs", 18446744073709551615u}}, "untilMs"},
      {"tracking_pause", {{"untilTomorrow", 1}}, "untilTomorrow"},
      {"keywords_set", Json::object(), "keywords"},
      {"keywords_set", {{"keywords", {"a", 1}}}, "keywords"},
      {"recent_events", {{"limit", -1}}, "limit"},
      {"recent_events", {{"limit", 2.5}}, "limit"},
      {"places_set", {{"places", Json::array()}}, "on"},
      {"places_set", {{"places", {{{"id", 1}}}}, {"on", true}}, "places"},
      {"privacy_set", {{"excluded", "x"}, {"private", Json::array()}}, "excluded"},
      {"privacy_set", {{"excluded", Json::array()}}, "private"},
      {"meeting_watch_set", {{"watch", 5}}, "watch"},
      {"meeting_watch_set", {{"watch", {{"on", "yes"}}}}, "watch"},
      {"meeting_switch_on", {{"live_captions", "x"}}, "live_captions"},
      {"meeting_window_fit", {{"fit", {{"width", 1}, {"height", 2}}}}, "fit"},
      {"meeting_window_fit", Json::object(), "fit"},
      {"voice_take", {{"id", 3}}, "id"},
      {"quick_log_shortcut_set", {{"accelerator", true}}, "accelerator"},
  };
  for (const auto& c : cases) {
    const auto response = call(c.name, c.args);
    ASSERT_FALSE(response.is_ok()) << c.name;
    ASSERT_TRUE(response.json().is_string()) << c.name << " " << response.json().dump();
    const std::string prefix = shell::invalid_argument_text(c.name, c.key, "");
    EXPECT_TRUE(response.json().get<std::string>().starts_with(prefix))
        << c.name << ": " << response.json().dump();
  }
}

TEST_F(Router, EachCommandAnswersInItsShape) {
  start(true);
  auto session = call("session_status");
  ASSERT_TRUE(session.is_ok()) << session.json().dump();
  EXPECT_EQ(session.json().value("state", ""), "signed_out");

  // UI-bridge failures are IpcError objects.
  const auto token = call("sign_in_token", {{"token", "short"}});
  EXPECT_FALSE(token.is_ok());
  EXPECT_EQ(token.json().value("kind", ""), "bad_request") << token.json().dump();
  const auto fetch = call(
      "api_fetch",
      {{"request", {{"method", "GET"}, {"url", dev_->base_url() + "v1/me"}, {"body", nullptr}}}});
  ASSERT_TRUE(fetch.is_ok()) << fetch.json().dump();
  EXPECT_EQ(fetch.json()["status"], 401);
  EXPECT_TRUE(fetch.json()["headers"].is_array());
  EXPECT_TRUE(fetch.json()["body"].is_string());
  EXPECT_EQ(call("sign_out").json().value("state", ""), "signed_out");
  EXPECT_TRUE(call("sign_in_google").json().is_null());
  ASSERT_EQ(opener_->opened().size(), 1u);
  EXPECT_NE(opener_->opened()[0].find("/v1/auth/google/start?"), std::string::npos);

  EXPECT_EQ(call("privacy_get").json(), Json::parse(R"({"excluded":[],"private":[]})"));
  EXPECT_EQ(call("quick_log_shortcut_get").json(),
            Json::parse(R"({"accelerator":"","registered":false})"));
  EXPECT_EQ(call("quick_log_shortcut_set", {{"accelerator", nullptr}}).json(),
            Json::parse(R"({"accelerator":"Ctrl+Comma","registered":true})"));
  EXPECT_EQ(call("quick_log_shortcut_get").json(),
            Json::parse(R"({"accelerator":"Ctrl+Comma","registered":true})"));
  EXPECT_TRUE(call("quick_log_open").json().is_null());
  const auto bad_path = call("window_show", {{"window", "main"}, {"path", "//elsewhere"}});
  EXPECT_FALSE(bad_path.is_ok());
  EXPECT_TRUE(bad_path.json().contains("kind")) << bad_path.json().dump();

  EXPECT_EQ(
      call("nudge_show", {{"nudge", Json::parse(R"({"id":"0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b",
      "rule_key":"N-gap","title":"t","body":"b","actions":[],"status":"seen",
      "expires_at":"2026-01-01T01:00:00.000Z"})")}})
          .json(),
      Json(false));
  EXPECT_TRUE(call("nudge_clear", {{"nudgeId", "x"}}).json().is_null());
  const auto permission = call("notifications_permission");
  ASSERT_TRUE(permission.is_ok()) << permission.json().dump();
  EXPECT_TRUE(permission.json().is_string());
  EXPECT_TRUE(call("notifications_request_permission").is_ok());
  EXPECT_TRUE(call("countdown_set").json().is_null());

  // A failing main command answers its code as a JSON string.
  const auto queued = call("meeting_queue", {{"op", Json::parse(R"({"kind":"meeting_start",
      "meeting_id":"0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b","at_ms":1,"title":"x"})")}});
  EXPECT_FALSE(queued.is_ok());
  EXPECT_TRUE(queued.json().is_string()) << queued.json().dump();

  EXPECT_EQ(call("voice_permission").json(), Json("granted"));
  EXPECT_TRUE(is_error_text(call("voice_take", {{"id", "nope"}}), "no_such_clip"));
  auto main = app_->build_window({.label = "main"}).value();
  main.attach_page(std::make_shared<shell::testing::RecordingPage>());
  const auto started = call("voice_start", {{"onLevel", main.open_channel()}});
  ASSERT_TRUE(started.is_ok()) << started.json().dump();
  EXPECT_TRUE(started.json().contains("id"));
  EXPECT_TRUE(started.json().contains("recorded_at"));
  EXPECT_TRUE(call("voice_cancel").is_ok());

  desktop_.set_trusted(false);
  EXPECT_EQ(call("accessibility_status").json(), Json(false));
  EXPECT_EQ(call("accessibility_request").json(), Json(false));
  EXPECT_EQ(desktop_.trust_prompts(), 1);
  desktop_.set_trusted(true);
  EXPECT_EQ(call("accessibility_status").json(), Json(true));

  const auto wifi = call("wifi_status");
  ASSERT_TRUE(wifi.is_ok()) << wifi.json().dump();
  EXPECT_EQ(wifi.json().value("os", ""), "mac");
  // A decided permission is answered at once.
  desktop_.set_authorization(os::kAuthorizationWhenInUse);
  EXPECT_EQ(call("wifi_allow").json().value("access", ""), "granted");
  EXPECT_TRUE(call("wifi_open_settings").json().is_null());
  EXPECT_EQ(opener_->opened().back(), kLocationSettingsUrl);
  opener_->fail_with("no launcher");
  EXPECT_TRUE(is_error_text(call("wifi_open_settings"), "settings_unavailable"));
}

TEST_F(Router, TrackerCommandsGoThroughTheAppStatesSender) {
  start(true);
  const auto status = call("tracker_status");
  ASSERT_TRUE(status.is_ok());
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.json().items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tracker", "upload"}));

  // A snake_case key is no argument of the command: the body finds no end and refuses.
  EXPECT_TRUE(is_error_text(call("tracking_pause", {{"for_ms", 1000}}), "invalid_argument"));
  EXPECT_TRUE(is_error_text(call("tracking_pause", {{"forMs", -5}}), "invalid_argument"));
  const auto paused = call("tracking_pause", {{"forMs", 60000}});
  ASSERT_TRUE(paused.is_ok()) << paused.json().dump();
  EXPECT_EQ(paused.json()["state"], "paused");
  EXPECT_TRUE(paused.json()["paused_until_ms"].is_number_integer());
  EXPECT_EQ(call("tracking_pause", {{"untilTomorrow", true}}).json()["state"], "paused");
  EXPECT_EQ(call("tracking_resume").json()["state"], "tracking");

  EXPECT_EQ(
      call("privacy_set", {{"excluded", {"WWW.Example.COM."}}, {"private", {"Notes"}}}).json(),
      Json::parse(R"({"excluded":["example.com"],"private":["notes"]})"));
  EXPECT_TRUE(call("keywords_set", {{"keywords", {"", "  x  "}}}).json().is_null());
  EXPECT_TRUE(call("places_set", {{"places", Json::array()}, {"on", true}}).json().is_null());
  EXPECT_EQ(call("recent_events").json(), Json::array());
  EXPECT_EQ(call("recent_events", {{"limit", 0}}).json(), Json::array());
  EXPECT_EQ(call("tracking_resume").json()["state"], "tracking");  // after the two unanswered
  EXPECT_EQ(tracker_->told(),
            (std::vector<std::string>{R"(privacy ["example.com"] ["notes"])",
                                      R"(keywords ["","  x  "])", "places 0 on"}));

  // The tracker has ended: the senders that wait say so, the others answer as if it worked.
  tracker_->end();
  EXPECT_TRUE(is_error_text(call("tracking_resume"), "tracker_unavailable"));
  EXPECT_TRUE(is_error_text(call("tracking_pause", {{"forMs", 1000}}), "tracker_unavailable"));
  EXPECT_TRUE(
      is_error_text(call("privacy_set", {{"excluded", Json::array()}, {"private", Json::array()}}),
                    "tracker_unavailable"));
  EXPECT_TRUE(call("keywords_set", {{"keywords", Json::array()}}).json().is_null());
}

TEST_F(Router, MeetingCommandsReachTheCaptureAndTheCaptionsThread) {
  start(true);
  const auto state = call("meeting_state");
  ASSERT_TRUE(state.is_ok());
  EXPECT_TRUE(state.json().contains("watch")) << state.json().dump();

  // An empty watch takes every default, is kept, saved and told to the captions thread.
  const auto set = call("meeting_watch_set", {{"watch", Json::object()}});
  EXPECT_EQ(set.json().dump(),
            R"({"on":false,"teams":true,"zoom":true,"live_captions":true,"offered":false})");
  auto told = captions_.try_receive();
  ASSERT_TRUE(told.has_value());
  EXPECT_TRUE(std::holds_alternative<captions_msg::Watch>(*told));
  EXPECT_EQ(call("meeting_watch_set", {{"watch", Json::array({true, false})}}).json().dump(),
            R"({"on":true,"teams":false,"zoom":true,"live_captions":true,"offered":false})");
  EXPECT_EQ(**capture_->watch.lock(), (MeetingWatch{true, false, true, true, false}));
  (void)captions_.try_receive();

  EXPECT_TRUE(call("meeting_ignore").json().is_null());
  auto ignore = captions_.try_receive();
  ASSERT_TRUE(ignore.has_value());
  EXPECT_TRUE(std::holds_alternative<captions_msg::IgnoreCall>(*ignore));

  EXPECT_TRUE(is_error_text(
      call("meeting_window_fit", {{"fit", {{"width", 300.5}, {"height", 2}, {"visible", true}}}}),
      "window_unavailable"));

  // Without the captions thread, sends fail: ignore still answers null, switch-on its code.
  captions_ = {};
  EXPECT_TRUE(call("meeting_ignore").json().is_null());
  EXPECT_TRUE(
      is_error_text(call("meeting_switch_on", {{"live_captions", true}}), "captions_unavailable"));
}

TEST_F(Router, AppInfoNamesTheCallingWindow) {
  start(true);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main", "main"},       {"quick-log", "quick_log"}, {"tray", "tray"},
      {"meeting", "meeting"}, {"settings", "main"},       {"quick_log", "main"}};
  for (const auto& [label, window] : cases) {
    const auto info = call("app_info", Json::object(), label);
    ASSERT_TRUE(info.is_ok());
    EXPECT_EQ(info.json().value("window", ""), window) << label;
  }
  const auto info = call("app_info", {{"ignored", true}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.json().items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "os", "base_url", "device", "window",
                                            "google_sign_in"}));
  EXPECT_EQ(info.json()["os"], "macos");
  EXPECT_EQ(info.json()["base_url"], trim_trailing_slashes(dev_->base_url()));
  EXPECT_FALSE(info.json()["base_url"].get<std::string>().ends_with("/"));
  EXPECT_EQ(info.json()["device"].dump(),
            R"({"platform":"mac","name":"Mac","app_version":")" + app_->config().version + R"("})");
  EXPECT_EQ(info.json()["google_sign_in"], true);
}

TEST(AppInfoText, TrimTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.uvy.app/", "https://api.uvy.app"},
      {"https://api.uvy.app///", "https://api.uvy.app"},
      {"https://api.uvy.app/base/", "https://api.uvy.app/base"},
      {"///", ""},
      {"", ""},
      {"caf\xc3\xa9/", "caf\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_trailing_slashes(in), out) << in;
  std::string text;
  json::ObjectWriter object(text);
  map_put_optional_text(object, "code", std::nullopt);
  map_put_optional_text(object, "message", std::string("x"));
  object.end();
  EXPECT_EQ(text, R"({"code":null,"message":"x"})");
}

TEST(OpenExternal, OnlyOurAndPartnerPages) {
  const std::string service = "api.uvy.app";
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // none: refused
  };
  const std::vector<Case> cases = {
      {"https://api.uvy.app/settings?tab=1#top", "https://api.uvy.app/settings?tab=1#top"},
      {"https://API.Uvy.App/x", "https://api.uvy.app/x"},
      {"https://api.uvy.app:443/x", "https://api.uvy.app/x"},
      {"https://api.uvy.app", "https://api.uvy.app/"},
      {"https://api.uvy.app:8443/x", std::nullopt},
      {"http://api.uvy.app/x", std::nullopt},
      {"https://user@api.uvy.app/", std::nullopt},
      {"https://user:pw@api.uvy.app/", std::nullopt},
      {"https://:pw@api.uvy.app/", std::nullopt},
      {"https://claude.ai/customize/connectors", "https://claude.ai/customize/connectors"},
      {"https://claude.ai/customize/connectors/", std::nullopt},
      {"https://claude.ai/customize/connectors?x=1", std::nullopt},
      {"https://claude.ai/customize/connectors#f", std::nullopt},
      {"https://claude.ai/", std::nullopt},
      {"https://chatgpt.com/plugins", "https://chatgpt.com/plugins"},
      {"https://chatgpt.com/plugins?", std::nullopt},
      {"https://openai.com/index", "https://openai.com/index"},
      {"https://platform.openai.com/docs?q#x", "https://platform.openai.com/docs?q#x"},
      {"https://notopenai.com/", std::nullopt},
      {"https://openai.com.evil.example/", std::nullopt},
      {"https://myaccount.google.com/permissions", "https://myaccount.google.com/permissions"},
      {"https://accounts.google.com/", "https://accounts.google.com/"},
      {"https://mail.google.com/", std::nullopt},
      {"https://api%2Euvy.app/", "https://api.uvy.app/"},
      {"https://api%2Fuvy.app/", std::nullopt},
      {"https://api.uvy.app/a/../b", "https://api.uvy.app/b"},
      {"https:///x", std::nullopt},
      {"h:?", std::nullopt},
      {"http:[", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto allowed = external_url_allowed(c.url, service);
    if (c.opened) {
      ASSERT_TRUE(allowed.has_value()) << c.url;
      EXPECT_EQ(*allowed, *c.opened);
    } else {
      ASSERT_FALSE(allowed.has_value()) << c.url << " -> " << *allowed;
      EXPECT_EQ(allowed.error().kind, host::IpcErrorKind::Refused);
      EXPECT_EQ(allowed.error().message, kExternalRefused);
    }
  }
  EXPECT_FALSE(external_url_allowed("https://anything.example/", "").has_value());
}

// The URL parser once ended the authority after an empty port or an IPv4 address and took the
// rest for the path, so the text handed to the browser named another host than the one checked.
TEST(OpenExternal, TextAfterTheHostIsNoPath) {
  for (const std::string_view url :
       {"https://chat.openai.com:.evil.example/x", "https://api.uvy.app:evil.example/",
        "https://openai.com:443.evil.example/", "https://127.0.0.1.evil.example/"}) {
    EXPECT_FALSE(external_url_allowed(url, "api.uvy.app").has_value()) << url;
    EXPECT_EQ(url_host(url), "") << url;
  }
}

TEST_F(Router, OpenExternalHandsTheNormalisedUrlToTheOpener) {
  start(true);
  ASSERT_TRUE(
      call("open_external", {{"url", "https://Platform.OpenAI.com:443/a"}}).json().is_null());
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://platform.openai.com/a"});

  const auto refused = call("open_external", {{"url", "https://example.com/"}});
  EXPECT_EQ(
      refused.json(),
      Json::parse(host::ipc_error_to_json(host::refused_error(std::string(kExternalRefused)))));
  opener_->fail_with("no launcher");
  const auto failed = call("open_external", {{"url", "https://openai.com/"}});
  EXPECT_EQ(
      failed.json(),
      Json::parse(
          R"({"kind":"unavailable","message":"The browser couldn't be opened.","status":null,"code":null})"));
}

// The access gate sits in front of the router: plugin commands need a grant, the application's
// own commands from its pages go through.
// Arguments as the bridge reads a page's body: the records that refuse a repeated key see it,
// at whatever depth, and the same record without the repeat is read.
TEST_F(Router, RepeatedKeysInRecordArgumentsAreRefused) {
  start(true);
  const std::string nudge = R"({"id":"0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b","rule_key":"N-gap",)"
                            R"("title":"t","body":"b","status":"seen",)"
                            R"("expires_at":"2026-01-01T01:00:00.000Z","actions":[)";
  const std::string countdown = R"({"key":"k","block_id":"b","since":1,"target":2,"shows":"s",)"
                                R"("title":"t","body":"b","late_title":"l","late_body":"l",)"
                                R"("done":"d","more":"m","keep_going":"k")";
  struct Case {
    std::string name;
    std::string body;
    std::string key;
  };
  const Case cases[] = {
      {"nudge_show", R"({"nudge":)" + nudge + R"(],"title":"again"}})", "nudge"},
      {"nudge_show",
       R"({"nudge":)" + nudge + R"({"id":"a","label":"A","opens_app":true,"id":"b"}]}})", "nudge"},
      {"countdown_set", R"({"countdown":)" + countdown + R"(,"key":"x"}})", "countdown"},
      {"meeting_queue", R"({"op":{"kind":"note","id":"n","body":"a","body":"b"}})", "op"},
      {"api_fetch",
       R"({"request":{"method":"POST","url":"/v1/files","body":{"kind":"multipart",)"
       R"("parts":[{"name":"a","text":"x","name":"b"}]}}})",
       "request"},
  };
  for (const auto& c : cases) {
    auto document = json::parse_document(c.body);
    ASSERT_TRUE(document) << c.body;
    shell::InvokeRequest request{c.name, std::move(document->root), "main"};
    request.repeated_keys = std::move(document->repeated);
    auto answer = shell::testing::invoke_and_wait(*app_, std::move(request));
    ASSERT_FALSE(answer.is_ok()) << c.name;
    const std::string text = answer.json().is_string() ? answer.json().get<std::string>()
                                                       : answer.json().value("message", "");
    EXPECT_NE(text.find("duplicate field"), std::string::npos) << c.name << ": " << text;
  }
  // Without the record of repeats (a native call), the last value is read as before.
  auto lenient = call("countdown_set", {{"countdown", Json::parse(countdown + "}")}});
  EXPECT_TRUE(lenient.is_ok()) << lenient.json().dump();
}

TEST(CommandRoutingGate, PluginCommandsStopAtTheGate) {
  shell::Builder builder;
  builder.invoke_handler(
      config::gate_invoke_handler(std::make_shared<const config::AccessTable>(), route_command));
  shell::testing::RunningApp running(
      std::move(builder.build(shell::testing::test_config()).value()));
  auto app = running.handle();
  const auto plugin = shell::testing::invoke_and_wait(app, {"plugin:opener|open_url", {}, "main"});
  EXPECT_TRUE(is_error_text(plugin, config::access_refused_text("plugin:opener|open_url")));
  const auto own = shell::testing::invoke_and_wait(app, {"app_info", {}, "main"});
  EXPECT_TRUE(is_error_text(own, shell::missing_state_text("app_info", "host")));
}

}  // namespace
}  // namespace uvy::app
