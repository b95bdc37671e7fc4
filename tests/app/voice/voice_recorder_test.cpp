#include "app/voice/voice_recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <numbers>
#include <thread>

#include "app/voice/voice_commands.hpp"
#include "core/json/reader.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/voice/scripted_mic.hpp"

namespace uvy::app {
namespace {

using testing::ManualTicker;
using testing::RecordingEvents;
using testing::RecordingLevels;
using testing::ScriptedMic;
using testing::ScriptedMicState;
using namespace std::chrono_literals;

constexpr std::int64_t kNowMs = 1767225600123;  // 2026-01-01T00:00:00.123Z

// `blocks` detector blocks of 16 kHz mono: a tone for speech, zeros for silence.
std::vector<float> blocks(std::size_t count, float amplitude) {
  std::vector<float> out(count * voice::kBlockLength);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / 16000.0));
  }
  return out;
}

struct Outcome {
  std::string reason;
  bool has_clip = false;
  std::int64_t duration_ms = 0;
  std::uint64_t size = 0;
};

Outcome outcome_of(const std::string& json_text) {
  auto value = json::parse(json_text);
  EXPECT_TRUE(value.has_value()) << json_text;
  Outcome o;
  o.reason = (*value)["reason"].get<std::string>();
  const auto& clip = (*value)["clip"];
  if (!clip.is_null()) {
    o.has_clip = true;
    o.duration_ms = clip["duration_ms"].get<std::int64_t>();
    o.size = clip["size"].get<std::uint64_t>();
  }
  return o;
}

class VoiceRecorderTest : public ::testing::Test {
 public:
  VoiceRecorderTest() { make_recorder(); }

  void make_recorder(ThreadSpawner spawner = spawn_named_thread) {
    VoiceRecorderDeps deps;
    deps.clock = [] { return kNowMs; };
    deps.tick = ticker->tick();
    deps.spawn_thread = std::move(spawner);
    deps.events = events;
    recorder =
        std::make_shared<VoiceRecorder>(flag, std::make_unique<ScriptedMic>(mic), std::move(deps));
  }

  ~VoiceRecorderTest() override {
    (void)voice_cancel_blocking(*recorder);
    ticker->close();
    wait_watch_ended();
  }

  VoiceStarted start() {
    auto started = voice_start_blocking(recorder, levels);
    EXPECT_TRUE(started.has_value());
    EXPECT_TRUE(ticker->wait_waiting());
    return started.value_or(VoiceStarted{});
  }

  void push(const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 480) {
      mic->push(std::span(samples).subspan(at, std::min<std::size_t>(480, samples.size() - at)));
    }
  }

  // The watch thread holds the only other reference to the recorder.
  bool wait_watch_ended() {
    for (int i = 0; i < 2000 && recorder.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
    return recorder.use_count() == 1;
  }

  // After a stop by hand: one more tick lets the watch thread see that and end.
  bool release_watch() {
    ticker->release_one();
    return wait_watch_ended();
  }

  std::size_t held_clips() { return (*recorder->clips.lock())->size(); }

  std::shared_ptr<ScriptedMicState> mic = std::make_shared<ScriptedMicState>();
  std::shared_ptr<ManualTicker> ticker = std::make_shared<ManualTicker>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<RecordingLevels> levels = std::make_shared<RecordingLevels>();
  RecordingFlag flag = make_recording_flag();
  VoiceRecorderPtr recorder;
};

TEST_F(VoiceRecorderTest, StopAnswersUserWithAClipOnlyAfterSpeech) {
  struct Case {
    std::size_t speech_blocks;
    bool clip;
  };
  for (const Case& c : {Case{50, true}, Case{0, false}}) {
    SCOPED_TRACE(c.speech_blocks);
    const auto started = start();
    EXPECT_EQ(started.recorded_at, "2026-01-01T00:00:00.123Z");
    EXPECT_EQ(started.id.size(), 36u);
    EXPECT_EQ(started.id[14], '7');
    EXPECT_TRUE(flag->load());
    push(blocks(c.speech_blocks, 0.3f));
    push(blocks(10, 0.0f));
    auto stopped = voice_stop_blocking(*recorder);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->reason, "user");
    EXPECT_FALSE(flag->load());
    EXPECT_FALSE(mic->running);
    ASSERT_EQ(stopped->clip.has_value(), c.clip);
    if (c.clip) {
      const std::size_t n = (c.speech_blocks + 10) * voice::kBlockLength;
      EXPECT_EQ(*stopped->clip, (VoiceClipInfo{started.id, started.recorded_at,
                                               static_cast<std::int64_t>(n * 1000 / 16000),
                                               "audio/wav", 44 + 2 * n}));
      auto wav = voice_take(*recorder, started.id);
      ASSERT_TRUE(wav.has_value());
      EXPECT_EQ(wav->size(), 44 + 2 * n);
      EXPECT_EQ(voice_take(*recorder, started.id).error(), VoiceError::NoSuchClip);
    }
    EXPECT_EQ(voice_stop_blocking(*recorder).error(), VoiceError::NotRecording);
    ASSERT_TRUE(release_watch());
  }
  EXPECT_TRUE(events->events().empty());
}

TEST_F(VoiceRecorderTest, WatchThreadEndsTheRecordingByItself) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> input;
    bool fail_microphone;
    int ticks;
    Outcome expected;
  };
  const Case cases[] = {
      {"silence after speech",
       {{50, 0.3f}, {100, 0.0f}},
       false,
       1,
       {"silence", true, 3000, 44 + 2 * 48000}},
      {"five seconds without speech", {{250, 0.0f}}, false, 1, {"no_speech", false}},
      {"sixty seconds of speech",
       {{3000, 0.3f}, {10, 0.3f}},
       false,
       1,
       {"max_duration", true, 60000, 44 + 2 * 960000}},
      {"microphone failure after speech",
       {{20, 0.3f}},
       true,
       1,
       {"microphone_failed", true, 400, 44 + 2 * 6400}},
      {"microphone failure before speech", {{20, 0.0f}}, true, 1, {"microphone_failed", false}},
      {"tick backstop after speech",
       {{20, 0.3f}},
       false,
       1750,
       {"max_duration", true, 400, 44 + 2 * 6400}},
      {"tick backstop without speech", {}, false, 1750, {"no_speech", false}},
  };
  std::size_t emitted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (const auto& [count, amplitude] : c.input) push(blocks(count, amplitude));
    mic->failed = c.fail_microphone;
    ASSERT_TRUE(ticker->run(c.ticks - 1));
    ticker->release_one();
    ASSERT_TRUE(events->wait_for(++emitted));
    const auto [event, payload] = events->events().back();
    EXPECT_EQ(event, "voice://stopped");
    const Outcome o = outcome_of(payload);
    EXPECT_EQ(o.reason, c.expected.reason);
    EXPECT_EQ(o.has_clip, c.expected.has_clip);
    EXPECT_EQ(o.duration_ms, c.expected.duration_ms);
    EXPECT_EQ(o.size, c.expected.size);
    EXPECT_FALSE(flag->load());
    EXPECT_FALSE(mic->running);
    ASSERT_TRUE(wait_watch_ended());
    while (held_clips() > 0) {
      auto& clips = **recorder->clips.lock();
      clips.clear();
    }
  }
}

TEST_F(VoiceRecorderTest, LevelMessagesOnlyForTicksWithSamples) {
  start();
  ASSERT_TRUE(ticker->run(1));
  EXPECT_TRUE(levels->messages().empty());
  push(blocks(5, 0.0f));
  ASSERT_TRUE(ticker->run(1));
  push(std::vector<float>(320, 0.5f));
  ASSERT_TRUE(ticker->run(2));
  EXPECT_EQ(levels->messages(), (std::vector<std::string>{"-120.0", "-6.0206"}));
  // A page that went away: sends fail and the recording goes on.
  levels->close();
  push(blocks(5, 0.3f));
  ASSERT_TRUE(ticker->run(1));
  EXPECT_TRUE(recorder_is_recording(*recorder));
}

TEST(VoiceLevelMessage, ShortestFloatText) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, const char*> cases[] = {
      {-120.0f, "-120.0"}, {0.0f, "0.0"},  {-23.5f, "-23.5"},       {-6.0206f, "-6.0206"},
      {-0.1f, "-0.1"},     {-inf, "null"}, {std::nanf(""), "null"},
  };
  for (const auto& [level, text] : cases) EXPECT_EQ(level_message_json(level), text);
}

TEST_F(VoiceRecorderTest, HoldsFourClipsDroppingTheOldest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(start().id);
    push(blocks(10 + i, 0.3f));
    ASSERT_TRUE(voice_stop_blocking(*recorder)->clip.has_value());
    ASSERT_TRUE(release_watch());
  }
  EXPECT_EQ(held_clips(), 4u);
  EXPECT_EQ(voice_take(*recorder, ids[0]).error(), VoiceError::NoSuchClip);
  // Taking one from the middle leaves the order of the others.
  EXPECT_EQ(voice_take(*recorder, ids[2])->size(), 44 + 2 * 12 * voice::kBlockLength);
  const auto& clips = **recorder->clips.lock();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].id, ids[1]);
  EXPECT_EQ(clips[1].id, ids[3]);
  EXPECT_EQ(clips[2].id, ids[4]);
}

TEST_F(VoiceRecorderTest, PoisonedClipListDescribesTheClipButHoldsNone) {
  const auto started = start();
  push(blocks(10, 0.3f));
  recorder->clips.poison_for_test();
  const auto stopped = voice_stop_blocking(*recorder);
  ASSERT_TRUE(stopped->clip.has_value());
  EXPECT_EQ(voice_take(*recorder, started.id).error(), VoiceError::NoSuchClip);
}

TEST_F(VoiceRecorderTest, StartRefusals) {
  struct Case {
    const char* name;
    std::function<void(VoiceRecorderTest&)> arrange;
    VoiceError error;
    bool microphone_started;
  };
  const Case cases[] = {
      {"denied",
       [](auto& t) { t.mic->start_result = std::unexpected(VoiceError::MicrophoneDenied); },
       VoiceError::MicrophoneDenied, false},
      {"no microphone",
       [](auto& t) { t.mic->start_result = std::unexpected(VoiceError::NoMicrophone); },
       VoiceError::NoMicrophone, false},
      {"failed",
       [](auto& t) { t.mic->start_result = std::unexpected(VoiceError::MicrophoneFailed); },
       VoiceError::MicrophoneFailed, false},
      {"poisoned backend", [](auto& t) { t.recorder->backend.poison_for_test(); },
       VoiceError::MicrophoneFailed, false},
      {"poisoned current recording", [](auto& t) { t.recorder->current.poison_for_test(); },
       VoiceError::MicrophoneFailed, true},
      {"a recording runs", [](auto& t) { t.start(); }, VoiceError::AlreadyRecording, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mic = std::make_shared<ScriptedMicState>();
    make_recorder();
    c.arrange(*this);
    const int starts_before = mic->starts;
    EXPECT_EQ(voice_start_blocking(recorder, levels).error(), c.error);
    EXPECT_FALSE(recorder->starting.load());
    EXPECT_EQ(mic->starts > starts_before,
              c.error != VoiceError::AlreadyRecording && c.name != std::string("poisoned backend"));
    if (c.error != VoiceError::AlreadyRecording) {
      EXPECT_FALSE(flag->load());
      EXPECT_FALSE(mic->running);
      EXPECT_EQ(mic->stops > 0, c.microphone_started);
    }
    (void)voice_cancel_blocking(*recorder);
    ASSERT_TRUE(release_watch());
  }
}

TEST_F(VoiceRecorderTest, SecondStartWhileTheFirstOpensIsRefused) {
  mic->hold_open = true;
  auto first =
      std::async(std::launch::async, [&] { return voice_start_blocking(recorder, levels); });
  ASSERT_TRUE(mic->wait_opening(1));
  EXPECT_EQ(voice_start_blocking(recorder, levels).error(), VoiceError::AlreadyRecording);
  EXPECT_EQ(voice_stop_blocking(*recorder).error(), VoiceError::NotRecording);
  mic->release_open();
  ASSERT_TRUE(first.get().has_value());
  EXPECT_TRUE(recorder_is_recording(*recorder));
  EXPECT_EQ(mic->starts, 1);
}

TEST_F(VoiceRecorderTest, CancelWhileTheMicrophoneOpens) {
  struct Case {
    std::expected<MicFormat, VoiceError> open;
    VoiceError start_answer;
  };
  for (const Case& c :
       {Case{MicFormat{48000, 2}, VoiceError::NotRecording},
        Case{std::unexpected(VoiceError::MicrophoneDenied), VoiceError::MicrophoneDenied}}) {
    mic = std::make_shared<ScriptedMicState>();
    make_recorder();
    mic->hold_open = true;
    mic->start_result = c.open;
    auto starting =
        std::async(std::launch::async, [&] { return voice_start_blocking(recorder, levels); });
    ASSERT_TRUE(mic->wait_opening(1));
    // The cancel waits for the backend lock that the opening start holds.
    auto cancelling =
        std::async(std::launch::async, [&] { return voice_cancel_blocking(*recorder); });
    EXPECT_EQ(cancelling.wait_for(50ms), std::future_status::timeout);
    mic->release_open();
    EXPECT_EQ(cancelling.get(), (VoiceStopResult{"cancelled", std::nullopt}));
    EXPECT_EQ(starting.get().error(), c.start_answer);
    EXPECT_FALSE(mic->running);
    EXPECT_FALSE(flag->load());
    EXPECT_FALSE(recorder_is_recording(*recorder));
    EXPECT_FALSE(recorder->starting.load());
  }
}

TEST_F(VoiceRecorderTest, StopRacingTheWatchThreadMakesExactlyOneClip) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    mic = std::make_shared<ScriptedMicState>();
    events = std::make_shared<RecordingEvents>();
    make_recorder();
    start();
    push(blocks(20, 0.3f));
    mic->failed = true;  // the next tick ends the recording, unless the stop is first
    auto stopping = std::async(std::launch::async, [&] { return voice_stop_blocking(*recorder); });
    ticker->release_one();
    const auto stopped = stopping.get();
    ASSERT_TRUE(wait_watch_ended());
    int clips_reported = stopped && stopped->clip ? 1 : 0;
    for (const auto& [event, payload] : events->events()) {
      clips_reported += outcome_of(payload).has_clip ? 1 : 0;
    }
    EXPECT_EQ(clips_reported, 1);
    EXPECT_EQ(held_clips(), 1u);
    EXPECT_FALSE(mic->running);
  }
}

// Runs `on_send` once, on the watch thread, after it read its recording and before it acts.
class HookedLevels final : public LevelChannel {
 public:
  explicit HookedLevels(std::function<void()> on_send) : on_send_(std::move(on_send)) {}
  bool send(std::string_view) override {
    if (auto hook = std::exchange(on_send_, nullptr)) hook();
    return true;
  }

 private:
  std::function<void()> on_send_;
};

// The watch thread decided to end recording A; by the time it acts, A was stopped by hand and B
// started. B is not its recording to end.
TEST_F(VoiceRecorderTest, AWatchThreadThatDecidedForAnEarlierRecordingLeavesTheNextOneAlone) {
  std::optional<std::string> second;
  std::atomic<bool> switched{false};
  auto hooked = std::make_shared<HookedLevels>([&] {
    EXPECT_TRUE(voice_stop_blocking(*recorder).has_value());
    auto started = voice_start_blocking(recorder, levels);
    if (started) second = started->id;
    switched = true;
  });
  auto first = voice_start_blocking(recorder, hooked);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(ticker->wait_waiting());
  push(blocks(50, 0.3f));
  push(blocks(100, 0.0f));  // silence after speech: this tick ends the recording
  ticker->release_one();
  // The first watch thread holds the only other reference to its channel until it ends.
  for (int i = 0; i < 2000 && !(switched && hooked.use_count() == 1); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(switched);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(hooked.use_count(), 1);
  ASSERT_TRUE(recorder_is_recording(*recorder));
  EXPECT_EQ((**recorder->current.lock())->id, *second);
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(mic->running);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(VoiceRecorderTest, PermissionDuringARecordingIsGranted) {
  mic->permission = MicPermission::Prompt;
  EXPECT_EQ(voice_permission_blocking(*recorder), MicPermission::Prompt);
  start();
  mic->permission = MicPermission::Denied;
  EXPECT_EQ(voice_permission_blocking(*recorder), MicPermission::Granted);
  (void)voice_cancel_blocking(*recorder);
  EXPECT_EQ(voice_permission_blocking(*recorder), MicPermission::Denied);
  recorder->backend.poison_for_test();
  EXPECT_EQ(voice_permission_blocking(*recorder), MicPermission::Unavailable);
}

TEST_F(VoiceRecorderTest, WatcherThatCannotStartLeavesAStopByHand) {
  log::ScopedCapture logs;
  make_recorder(
      [](std::string, std::function<void()>) -> std::expected<std::thread, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  auto started = voice_start_blocking(recorder, levels);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(
      logs->messages("uvy_desktop_lib::voice"),
      std::vector<std::string>{"voice watcher didn't start: the recording stops only by hand"});
  push(blocks(300, 0.0f));
  EXPECT_TRUE(recorder_is_recording(*recorder));
  EXPECT_EQ(voice_stop_blocking(*recorder)->reason, "user");
}

TEST_F(VoiceRecorderTest, CommandAnswers) {
  runtime::Runtime rt;
  mic->permission = MicPermission::Prompt;
  EXPECT_EQ(rt.block_on(voice_permission(rt, recorder)).value(), VoiceAnswer("\"prompt\""));
  EXPECT_EQ(rt.block_on(voice_stop(rt, recorder)).value(),
            std::unexpected(VoiceError::NotRecording));
  const auto started = rt.block_on(voice_start(rt, recorder, levels)).value();
  ASSERT_TRUE(started.has_value());
  auto parsed = json::parse(*started);
  const std::string id = (*parsed)["id"].get<std::string>();
  EXPECT_EQ(*started, "{\"id\":\"" + id + "\",\"recorded_at\":\"2026-01-01T00:00:00.123Z\"}");
  EXPECT_EQ(rt.block_on(voice_start(rt, recorder, levels)).value(),
            std::unexpected(VoiceError::AlreadyRecording));
  push(blocks(50, 0.3f));
  EXPECT_EQ(rt.block_on(voice_stop(rt, recorder)).value(),
            VoiceAnswer("{\"reason\":\"user\",\"clip\":{\"id\":\"" + id +
                        "\",\"recorded_at\":\"2026-01-01T00:00:00.123Z\",\"duration_ms\":1000,"
                        "\"mime\":\"audio/wav\",\"size\":32044}}"));
  EXPECT_EQ(voice_take_command(*recorder, id)->size(), 32044u);
  EXPECT_EQ(rt.block_on(voice_cancel(rt, recorder)).value(),
            VoiceAnswer("{\"reason\":\"cancelled\",\"clip\":null}"));
  EXPECT_EQ(voice_error_json(VoiceError::NoSuchClip), "\"no_such_clip\"");
  // A blocking part that ends abnormally answers "microphone_failed".
  mic->throw_on_start = true;
  EXPECT_EQ(rt.block_on(voice_start(rt, recorder, levels)).value(),
            std::unexpected(VoiceError::MicrophoneFailed));
  EXPECT_FALSE(recorder->starting.load());
}

TEST(VoiceWav, HeaderAndLittleEndianSamples) {
  const std::vector<std::int16_t> samples = {1, -2, 32767, -32768};
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 44, 0, 0,    0,    'W', 'A', 'V',  'E',  'f',  'm',  't',  ' ', 16, 0,
      0,   0,   1,   0,   1,  0, 0x80, 0x3e, 0,   0,   0x00, 0x7d, 0,    0,    2,    0,   16, 0,
      'd', 'a', 't', 'a', 8,  0, 0,    0,    1,   0,   0xfe, 0xff, 0xff, 0x7f, 0x00, 0x80};
  EXPECT_EQ(build_wav(samples), expected);
  const auto clip = make_voice_clip("a", "b", std::vector<std::int16_t>(16001));
  EXPECT_EQ(clip.duration_ms, 1000);
  EXPECT_EQ(clip.size, 44u + 32002u);
  EXPECT_EQ(build_wav({}).size(), 44u);
}

TEST(VoiceStopResultJson, KeysInOrder) {
  EXPECT_EQ(voice_stop_result_json({"no_speech", std::nullopt}),
            "{\"reason\":\"no_speech\",\"clip\":null}");
  EXPECT_EQ(
      voice_stop_result_json({"silence", VoiceClipInfo{"i\"d", "t", 3000, "audio/wav", 96044}}),
      "{\"reason\":\"silence\",\"clip\":{\"id\":\"i\\\"d\",\"recorded_at\":\"t\","
      "\"duration_ms\":3000,\"mime\":\"audio/wav\",\"size\":96044}}");
}

}  // namespace
}  // namespace uvy::app
