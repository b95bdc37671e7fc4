#include "app/lib/run_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/commands_ui/ui_host.hpp"
#include "app/countdown/countdown.hpp"
#include "app/lib/base/app_state.hpp"
#include "app/meeting/meeting_capture.hpp"
#include "app/nudges/nudges.hpp"
#include "app/shortcut/quick_log.hpp"
#include "app/tray/tray_menu.hpp"
#include "app/voice/voice_recorder.hpp"
#include "platform/os/microphone_access.hpp"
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
         app.try_state<VoiceRecorder>() != nullptr, app.try_state<AppState>() != nullptr});
    app.exit(0);
  };
  EXPECT_EQ(run_app(std::move(run)), 0);
  auto states = managed.get_future().get();
  EXPECT_EQ(states, std::vector<bool>(8, true));
  EXPECT_NE(log_text().find("[uvy_desktop_lib][INFO] UVY desktop started"), std::string::npos)
      << log_text();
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
