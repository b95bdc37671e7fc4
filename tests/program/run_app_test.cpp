#include "app/lib/run_app.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/commands_ui/ui_host.hpp"
#include "app/countdown/countdown.hpp"
#include "app/lib/base/app_state.hpp"
#include "app/meeting/meeting_capture.hpp"
#include "app/nudges/nudges.hpp"
#include "app/shortcut/quick_log.hpp"
#include "app/tracking/tracker_status_command.hpp"
#include "app/tray/tray_menu.hpp"
#include "app/updates/updater_task.hpp"
#include "app/voice/voice_recorder.hpp"
#include "core/sqlite/sqlite.hpp"
#include "host/signin/sign_in.hpp"
#include "platform/linux/time_zone.hpp"
#include "platform/os/microphone_access.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins/opener.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/file_audio_input.hpp"
#include "platform/sim/notification_center.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;

// The whole application in this process, on the simulated desktop, against a dev service.
class RunApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = dev::DevService::start();
    ASSERT_TRUE(started.has_value());
    dev_ = std::move(*started);
    dir_ = std::filesystem::temp_directory_path() /
           ("uvy-run-app-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_ / "data", std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  RunOptions options() {
    RunOptions run;
    run.platform.desktop = &services_;
    run.platform.notifications = std::make_shared<sim::SimNotificationCenter>();
    run.platform.microphone_access = std::make_shared<os::AuthorizedMicrophoneAccess>();
    run.platform.audio_input = std::make_shared<sim::FileAudioInput>(sim::FileAudioScript{});
    run.platform.opener = std::make_shared<shell::RecordingOpener>();
    run.args = std::vector<std::string>{"uvy-desktop"};
    run.paths = {dir_ / "data", dir_ / "log"};
    run.base_url = dev_->base_url();
    run.instance_dir = dir_ / "run";
    return run;
  }

  std::string log_text() {
    std::ifstream in(dir_ / "log" / "UVY.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<dev::DevService> dev_;
  std::filesystem::path dir_;
  sim::SimDesktop desktop_;
  os::DesktopServices services_ = desktop_.services();
};

TEST_F(RunApp, StartsWithEveryStateAndExits) {
  auto run = options();
  std::promise<std::vector<bool>> managed;
  run.on_ready = [&](shell::AppHandle& app) {
    managed.set_value(
        {app.try_state<UiHost>() != nullptr, app.try_state<QuickLogShortcut>() != nullptr,
         app.try_state<MeetingCapture>() != nullptr, app.try_state<NudgeState>() != nullptr,
         app.try_state<CountdownState>() != nullptr, app.try_state<TrayMenu>() != nullptr,
         app.try_state<VoiceRecorder>() != nullptr, app.try_state<AppState>() != nullptr,
         app.try_state<PendingUpdate>() != nullptr});
    app.exit(0);
  };
  EXPECT_EQ(run_app(std::move(run)), 0);
  auto states = managed.get_future().get();
  EXPECT_EQ(states, std::vector<bool>(9, true));
  EXPECT_NE(log_text().find("[uvy_desktop_lib][INFO] UVY desktop started"), std::string::npos)
      << log_text();
}

TEST_F(RunApp, LaunchArgumentsHideTheMainWindowAndTheStoredShortcutIsRegistered) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> stored_shortcut;
    bool main_visible;
    std::string accelerator;
  } cases[] = {
      {{"uvy-desktop"}, std::nullopt, true, "Ctrl+Comma"},
      {{"uvy-desktop", "--autostart"}, "Alt+Shift+L", false, "Alt+Shift+L"},
      {{"uvy-desktop", "-ToastActivated"}, std::nullopt, false, "Ctrl+Comma"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::filesystem::remove_all(dir_ / "data");
    if (row.stored_shortcut) {
      std::filesystem::create_directories(dir_ / "data");
      std::ofstream(dir_ / "data" / "settings.json")
          << R"({"quick_log_shortcut":")" << *row.stored_shortcut << R"("})";
    }
    auto run = options();
    run.args = row.args;
    std::optional<bool> visible;
    QuickLogShortcutStatus shortcut;
    run.on_ready = [&](shell::AppHandle& app) {
      if (auto main = app.get_window("main")) {
        if (auto shown = main->is_visible()) visible = *shown;
      }
      shortcut = quick_log_shortcut_read(*app.try_state<QuickLogShortcut>());
      app.exit(0);
    };
    EXPECT_EQ(run_app(std::move(run)), 0) << log_text();
    EXPECT_EQ(visible, row.main_visible);
    EXPECT_EQ(shortcut.accelerator, row.accelerator);
    EXPECT_TRUE(shortcut.registered);
  }
}

// Quitting closes the open spans into the outbox; nothing else stores them.
TEST_F(RunApp, QuittingStoresTheOpenWindowSpan) {
  desktop_.launch({701, "Mail", "com.apple.mail"});
  desktop_.set_front(701, "Inbox");
  auto run = options();
  std::promise<shell::AppHandle> ready;
  run.on_ready = [&](shell::AppHandle& app) { ready.set_value(app); };
  std::promise<int> ended;
  std::thread main_thread([&] { ended.set_value(run_app(std::move(run))); });
  auto ready_future = ready.get_future();
  ASSERT_EQ(ready_future.wait_for(30s), std::future_status::ready);
  shell::AppHandle app = ready_future.get();
  auto host = app.try_state<UiHost>();
  auto state = app.try_state<AppState>();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(state, nullptr);
  auto runtime = app.runtime();
  auto signed_in = runtime->block_on(
      host::exchange_sign_in(*host->service, host::EmailCodeProof{"demo@uvy.test", "123456"}));
  ASSERT_TRUE(signed_in.has_value());
  ASSERT_TRUE(signed_in->has_value()) << host::ipc_error_display(signed_in->error());

  bool tracking = false;
  for (int i = 0; i < 200 && !tracking; ++i) {
    tracking = tracker_status_snapshot(*state, false).focused_app == "mail";
    if (!tracking) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(tracking) << tracker_status_json(tracker_status_snapshot(*state, false)).dump()
                        << log_text();
  const auto windows_stored = [&] {
    auto db = sqlite::Connection::open(dir_ / "data" / "outbox.sqlite3", SQLITE_OPEN_READONLY);
    if (!db) return std::int64_t{-1};
    auto count = db->prepare("SELECT COUNT(*) FROM outbox_events WHERE source = 'desktop_window'");
    if (!count || !count->step().value_or(false)) return std::int64_t{-1};
    return count->column_int64(0);
  };
  EXPECT_EQ(windows_stored(), 0);
  state.reset();
  host.reset();
  app.exit(0);
  main_thread.join();
  EXPECT_EQ(ended.get_future().get(), 0);
  EXPECT_EQ(windows_stored(), 1) << log_text();
}

// The tracker publishes its status, which the menu follows, before it answers the click that
// holds the main thread: the menu must not wait for the main thread.
TEST_F(RunApp, PauseClickWithTheRealTrackerAnswersAtOnce) {
  auto run = options();
  std::chrono::steady_clock::duration took{};
  bool clicked = false;
  run.on_ready = [&](shell::AppHandle& app) {
    std::thread clicker([&, app] {
      const auto started = std::chrono::steady_clock::now();
      auto icon = app.tray_by_id("main");
      if (icon && icon->click_menu_item("pause_15m")) {
        took = std::chrono::steady_clock::now() - started;
        clicked = true;
      }
      app.exit(0);
    });
    clicker.detach();
  };
  EXPECT_EQ(run_app(std::move(run)), 0);
  ASSERT_TRUE(clicked);
  EXPECT_LT(took, 2s);
}

// The program's zone is the C library's (TZ here): "Until tomorrow" from the menu pauses until the
// next local midnight, not UTC's.
TEST_F(RunApp, UntilTomorrowFromTheMenuEndsAtTheLocalMidnightOfTheProgramsZone) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> old_tz =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC, no daylight saving
  ::tzset();
  auto run = options();
  run.platform.time_zone = std::make_shared<os::LocalTimeZone>();  // as the program has it
  bool clicked = false;
  std::int64_t before = 0;
  run.on_ready = [&](shell::AppHandle& app) {
    std::thread clicker([&, app] {
      before = runtime::system_now_ms();
      auto icon = app.tray_by_id("main");
      clicked = icon && icon->click_menu_item("pause_tomorrow");
      app.exit(0);
    });
    clicker.detach();
  };
  EXPECT_EQ(run_app(std::move(run)), 0);
  if (old_tz) {
    ::setenv("TZ", old_tz->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(clicked);
  std::ifstream in(dir_ / "data" / "settings.json");
  const auto stored = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.contains("pause")) << stored.dump();
  const std::int64_t until = stored["pause"]["until_ms"].get<std::int64_t>();
  constexpr std::int64_t kDay = 86400000;
  constexpr std::int64_t kOffset = 2 * 3600000;
  EXPECT_EQ((until + kOffset) % kDay, 0) << until;
  EXPECT_GT(until, before);
  EXPECT_LE(until, before + kDay);
}

TEST_F(RunApp, UnusableDataFolderEndsStartUpBeforeTheSetupStarts) {
  // A folder that cannot be made (its parent is a file): root cannot write through that either.
  std::ofstream(dir_ / "not-a-folder") << "x";
  auto run = options();
  run.paths.data_dir = dir_ / "not-a-folder" / "data";
  bool ready = false;
  run.on_ready = [&](shell::AppHandle&) { ready = true; };
  EXPECT_EQ(run_app(std::move(run)), 1);
  EXPECT_FALSE(ready);
  EXPECT_EQ(log_text().find("UVY desktop started"), std::string::npos);
}

}  // namespace
}  // namespace uvy::app
