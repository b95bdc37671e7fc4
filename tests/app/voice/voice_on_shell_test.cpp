// The recorder on the application shell: levels go to the calling page's channel, and
// "voice://stopped" to every window.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "app/lib/base/shell_event_sink.hpp"
#include "app/lib/voice_setup.hpp"
#include "app/voice/shell_level_channel.hpp"
#include "app/voice/voice_recorder.hpp"
#include "platform/shell/testing.hpp"
#include "platform/sim/file_audio_input.hpp"
#include "tests/app/voice/scripted_mic.hpp"

namespace uvy::app {
namespace {

using shell::testing::RecordingPage;

TEST(VoiceOnShell, LevelsReachThePageAndTheStopIsEmitted) {
  std::mutex mutex;
  std::optional<shell::Channel> level_channel;
  shell::Builder builder;
  builder.invoke_handler([&](shell::CommandCall& call) {
    if (call.name != "voice_start") return false;
    auto channel = call.channel("onLevel");
    if (!channel) {
      call.resolver.reject(shell::Json(channel.error()));
      return true;
    }
    std::lock_guard lock(mutex);
    level_channel = *channel;
    call.resolver.resolve(shell::Json(nullptr));
    return true;
  });
  shell::testing::RunningApp running(
      std::move(builder.build(shell::testing::test_config()).value()));
  auto app = running.handle();
  auto main = app.build_window({.label = "main"}).value();
  auto page = std::make_shared<RecordingPage>();
  main.attach_page(page);
  const auto text = main.open_channel();
  ASSERT_TRUE(
      shell::testing::invoke_and_wait(app, {"voice_start", {{"onLevel", text}}, "main"}).is_ok());

  auto mic = std::make_shared<testing::ScriptedMicState>();
  auto ticker = std::make_shared<testing::ManualTicker>();
  VoiceRecorderDeps deps;
  deps.tick = ticker->tick();
  deps.events = std::make_shared<ShellEventSink>(app);
  auto recorder = std::make_shared<VoiceRecorder>(
      make_recording_flag(), std::make_unique<testing::ScriptedMic>(mic), std::move(deps));
  std::shared_ptr<LevelChannel> levels;
  {
    std::lock_guard lock(mutex);
    levels = std::make_shared<ShellLevelChannel>(*level_channel);
  }
  ASSERT_TRUE(voice_start_blocking(recorder, levels).has_value());
  const std::vector<float> silence(250 * voice::kBlockLength, 0.0f);
  mic->push(std::span(silence).first(320));
  ASSERT_TRUE(ticker->run(1));
  mic->push(std::span(silence).subspan(320));
  ticker->release_one();
  ASSERT_TRUE(page->wait_events(1));
  EXPECT_EQ(page->channel_messages(level_channel->id()),
            (std::vector<std::string>{"-120.0", "-120.0"}));
  const auto events = page->events();
  EXPECT_EQ(events[0].event, "voice://stopped");
  EXPECT_EQ(events[0].payload, shell::Json::parse(R"({"reason":"no_speech","clip":null})"));
  page->close();
  EXPECT_FALSE(levels->send("-1.0"));
  ticker->close();
}

// The start-up's voice step: the managed recorder records from the microphone it was given.
TEST(VoiceOnShell, SetupManagesARecorderOnTheGivenMicrophone) {
  shell::testing::RunningApp running(
      std::move(shell::Builder().build(shell::testing::test_config()).value()));
  auto app = running.handle();
  sim::FileAudioScript script;
  script.clip =
      sim::generated_clip(44100, 1, 4410, [](std::size_t, std::uint16_t) { return 0.1f; });
  auto input = std::make_shared<sim::FileAudioInput>(script);
  auto flag = make_recording_flag();
  auto recorder = setup_voice(app, flag, std::make_shared<os::AuthorizedMicrophoneAccess>(), input);
  ASSERT_EQ(app.try_state<VoiceRecorder>(), recorder);
  EXPECT_EQ(voice_permission_blocking(*recorder), MicPermission::Granted);
  ASSERT_TRUE(voice_start_blocking(recorder, nullptr).has_value());
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(input->streams_built(), 1);
  EXPECT_EQ(voice_cancel_blocking(*recorder).reason, "cancelled");
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(input->streams_closed(), 1);
}

}  // namespace
}  // namespace uvy::app
