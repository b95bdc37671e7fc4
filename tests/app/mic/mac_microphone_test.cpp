#include "app/mic/mac_microphone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "app/voice/voice_recorder.hpp"
#include "core/json/reader.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/sim/file_audio_input.hpp"
#include "platform/sim/sim_microphone_access.hpp"
#include "tests/app/voice/scripted_mic.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using os::AudioError;
using os::AudioErrorKind;
using os::MicrophoneAuthorization;
using sim::AccessPrompt;
using sim::FileAudioInput;
using sim::FileAudioScript;

// 48 kHz stereo: `speech_s` seconds of a 220 Hz tone, then `silence_s` seconds of zeros.
sim::AudioClip speech_then_silence(double speech_s, double silence_s) {
  const auto speech_frames = static_cast<std::size_t>(speech_s * 48000);
  const auto frames = speech_frames + static_cast<std::size_t>(silence_s * 48000);
  return sim::generated_clip(48000, 2, frames, [&](std::size_t f, std::uint16_t) {
    if (f >= speech_frames) return 0.0f;
    return 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * f / 48000.0));
  });
}

// Collects what reaches the sink.
struct SinkLog {
  std::mutex mutex;
  std::vector<float> samples;
  std::size_t calls = 0;

  voice::SampleSink sink() {
    return [this](std::span<const float> buffer) {
      std::lock_guard lock(mutex);
      ++calls;
      samples.insert(samples.end(), buffer.begin(), buffer.end());
    };
  }
  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class MacMicrophoneTest : public ::testing::Test {
 public:
  std::unique_ptr<MacMicrophone> make(FileAudioScript script,
                                      ThreadSpawner spawner = spawn_named_thread) {
    input = std::make_shared<FileAudioInput>(std::move(script));
    MacMicrophoneDeps deps;
    deps.access = access;
    deps.input = input;
    deps.sleeper = sleeper;
    deps.spawn_thread = std::move(spawner);
    return std::make_unique<MacMicrophone>(std::move(deps));
  }

  FileAudioScript tone_script() {
    FileAudioScript script;
    script.clip = speech_then_silence(0.5, 0.0);
    return script;
  }

  std::shared_ptr<sim::SimMicrophoneAccess> access = std::make_shared<sim::SimMicrophoneAccess>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  std::shared_ptr<FileAudioInput> input;
  SinkLog sink_log;
};

TEST_F(MacMicrophoneTest, PermissionTable) {
  struct Case {
    bool readable;
    bool media_type;
    std::int64_t status;
    MicPermission permission;
  };
  const Case cases[] = {
      {false, true, 3, MicPermission::Unavailable}, {true, false, 3, MicPermission::Unavailable},
      {true, true, 3, MicPermission::Granted},      {true, true, 0, MicPermission::Prompt},
      {true, true, 1, MicPermission::Denied},       {true, true, 2, MicPermission::Denied},
      {true, true, 7, MicPermission::Prompt},       {true, true, -1, MicPermission::Prompt},
  };
  auto mic = make(tone_script());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    access->set_device_readable(c.readable);
    access->set_media_type_available(c.media_type);
    access->set_status(c.status);
    EXPECT_EQ(mic->microphone_permission(), c.permission);
  }
  EXPECT_EQ(access->requests(), 0);
  EXPECT_EQ(os::AuthorizedMicrophoneAccess().authorization_status(), 3);
}

TEST_F(MacMicrophoneTest, AccessBeforeOpening) {
  struct Case {
    const char* name;
    bool media_type;
    MicrophoneAuthorization status;
    AccessPrompt prompt;
    std::optional<VoiceError> error;
    int requests;
  };
  const Case cases[] = {
      {"authorized", true, MicrophoneAuthorization::Authorized, AccessPrompt::Refuse, std::nullopt,
       0},
      {"restricted", true, MicrophoneAuthorization::Restricted, AccessPrompt::Grant,
       VoiceError::MicrophoneDenied, 0},
      {"denied", true, MicrophoneAuthorization::Denied, AccessPrompt::Grant,
       VoiceError::MicrophoneDenied, 0},
      {"asked and allowed", true, MicrophoneAuthorization::NotDetermined, AccessPrompt::Grant,
       std::nullopt, 1},
      {"asked and refused", true, MicrophoneAuthorization::NotDetermined, AccessPrompt::Refuse,
       VoiceError::MicrophoneDenied, 1},
      {"request lost", true, MicrophoneAuthorization::NotDetermined, AccessPrompt::Drop,
       VoiceError::MicrophoneFailed, 1},
      {"no audio media type", false, MicrophoneAuthorization::Authorized, AccessPrompt::Grant,
       VoiceError::MicrophoneFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    access = std::make_shared<sim::SimMicrophoneAccess>();
    access->set_media_type_available(c.media_type);
    access->set_status(c.status);
    access->set_prompt(c.prompt);
    auto mic = make(tone_script());
    auto started = mic->start_capture(sink_log.sink());
    EXPECT_EQ(access->requests(), c.requests);
    if (c.error) {
      EXPECT_EQ(started.error(), *c.error);
      EXPECT_EQ(input->streams_built(), 0);
    } else {
      EXPECT_EQ(started.value(), (MicFormat{48000, 2}));
      mic->stop_capture();
      EXPECT_EQ(input->streams_closed(), 1);
    }
  }
}

TEST_F(MacMicrophoneTest, UnansweredPromptGivesUpAfterSixtySeconds) {
  access->set_status(MicrophoneAuthorization::NotDetermined);
  access->set_prompt(AccessPrompt::Hold);
  auto mic = make(tone_script());
  auto started =
      std::async(std::launch::async, [&] { return mic->start_capture(sink_log.sink()); });
  ASSERT_TRUE(access->wait_requests(1));
  ASSERT_TRUE(sleeper->wait_armed(1));
  sleeper->advance(59s);
  EXPECT_EQ(started.wait_for(20ms), std::future_status::timeout);
  sleeper->advance(1s);
  EXPECT_EQ(started.get().error(), VoiceError::MicrophoneFailed);
  // The user answers after all: the answer is dropped.
  access->answer(true);
  EXPECT_EQ(input->streams_built(), 0);
}

TEST_F(MacMicrophoneTest, OpenFailuresByClassWithTheirLogLines) {
  struct Case {
    const char* name;
    std::function<void(FileAudioScript&)> arrange;
    VoiceError error;
    std::vector<std::string> logs;
  };
  const auto error = [](AudioErrorKind kind, std::string text = "boom") {
    return AudioError{kind, std::move(text)};
  };
  const Case cases[] = {
      {"no default device", [](auto& s) { s.has_device = false; }, VoiceError::NoMicrophone, {}},
      {"format refused by permission",
       [&](auto& s) { s.config_error = error(AudioErrorKind::PermissionDenied); },
       VoiceError::MicrophoneDenied,
       {"voice: reading the microphone's format failed (PermissionDenied, Denied)"}},
      {"access-denied os error in the text",
       [&](auto& s) {
         s.config_error =
             error(AudioErrorKind::BackendSpecific, "Access is denied. (os error -2147024891)");
       },
       VoiceError::MicrophoneDenied,
       {"voice: reading the microphone's format failed (BackendSpecific, Denied)"}},
      {"format unreadable",
       [&](auto& s) { s.config_error = error(AudioErrorKind::BackendSpecific); },
       VoiceError::MicrophoneFailed,
       {"voice: reading the microphone's format failed (BackendSpecific, Failed)"}},
      {"32-bit integer samples",
       [](auto& s) {
         s.config = os::InputConfig{48000, 2, os::SampleFormat::I32};
       },
       VoiceError::MicrophoneFailed,
       {"voice: reading the microphone's format failed (UnsupportedConfig, Failed)"}},
      {"no channels",
       [](auto& s) {
         s.config = os::InputConfig{48000, 0, os::SampleFormat::F32};
       },
       VoiceError::MicrophoneFailed,
       {"voice: opening the microphone failed (InvalidArgument, Failed)"}},
      {"no sample rate",
       [](auto& s) {
         s.config = os::InputConfig{0, 1, os::SampleFormat::F32};
       },
       VoiceError::MicrophoneFailed,
       {"voice: opening the microphone failed (InvalidArgument, Failed)"}},
      {"device gone at open",
       [&](auto& s) { s.build_error = error(AudioErrorKind::DeviceNotAvailable); },
       VoiceError::NoMicrophone,
       {"voice: opening the microphone failed (DeviceNotAvailable, NoMicrophone)"}},
      {"open refused",
       [&](auto& s) { s.build_error = error(AudioErrorKind::UnsupportedConfig); },
       VoiceError::MicrophoneFailed,
       {"voice: opening the microphone failed (UnsupportedConfig, Failed)"}},
      {"start refused",
       [&](auto& s) { s.start_error = error(AudioErrorKind::PermissionDenied); },
       VoiceError::MicrophoneDenied,
       {"voice: starting the microphone failed (PermissionDenied, Denied)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs;
    auto script = tone_script();
    c.arrange(script);
    auto mic = make(script);
    EXPECT_EQ(mic->start_capture(sink_log.sink()).error(), c.error);
    EXPECT_EQ(logs->messages("uvy_desktop_lib::mic"), c.logs);
    // A stream that was built is closed again.
    EXPECT_EQ(input->streams_closed(), input->streams_built());
    EXPECT_FALSE(mic->capture_failed());
  }
}

TEST_F(MacMicrophoneTest, StreamErrorsThatFailTheCapture) {
  struct Case {
    AudioErrorKind kind;
    bool fails;
  };
  for (const Case& c :
       {Case{AudioErrorKind::Xrun, false}, Case{AudioErrorKind::DeviceChanged, false},
        Case{AudioErrorKind::RealtimeDenied, false}, Case{AudioErrorKind::StreamInvalidated, true},
        Case{AudioErrorKind::DeviceNotAvailable, true},
        Case{AudioErrorKind::BackendSpecific, true}}) {
    const std::string name(os::audio_error_kind_name(c.kind));
    SCOPED_TRACE(name);
    log::ScopedCapture logs;
    auto script = tone_script();
    script.stream_error = AudioError{c.kind, "stream trouble"};
    script.stream_error_after = 3;
    auto mic = make(script);
    ASSERT_TRUE(mic->start_capture(sink_log.sink()).has_value());
    ASSERT_TRUE(input->wait_delivered(3));
    if (!c.fails) {
      ASSERT_TRUE(input->wait_drained());
    }
    // The flag is set before its warning is written, on the stream's thread: wait for both.
    for (int i = 0; i < 2000 && c.fails && logs->messages("uvy_desktop_lib::mic").empty(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(mic->capture_failed(), c.fails);
    // Reported twice, logged once.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    on_microphone_stream_error(failed, {c.kind, "again"});
    on_microphone_stream_error(failed, {c.kind, "again"});
    const std::vector<std::string> expected =
        c.fails ? std::vector<std::string>{"voice: the microphone stopped (" + name + ")",
                                           "voice: the microphone stopped (" + name + ")"}
                : std::vector<std::string>{};
    EXPECT_EQ(logs->messages("uvy_desktop_lib::mic"), expected);
    mic->stop_capture();
    // A new start resets the failure.
    auto next = make(tone_script());
    ASSERT_TRUE(next->start_capture(sink_log.sink()).has_value());
    EXPECT_FALSE(next->capture_failed());
  }
}

TEST_F(MacMicrophoneTest, SixteenBitSamplesBecomeFloatsOverThirtyTwoThousand) {
  auto script = tone_script();
  script.clip =
      sim::AudioClip{16000, 1, {}, std::vector<std::int16_t>{-32768, 16384, 0, 32767, -1}};
  script.clip.samples.resize(5);
  script.format = os::SampleFormat::I16;
  script.frames_per_buffer = 2;
  auto mic = make(script);
  ASSERT_TRUE(mic->start_capture(sink_log.sink()).has_value());
  ASSERT_TRUE(input->wait_drained());
  mic->stop_capture();
  const std::vector<float> expected = {-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f};
  EXPECT_EQ(sink_log.samples, expected);
}

TEST_F(MacMicrophoneTest, StopClosesTheStreamAndTheSinkGoesQuiet) {
  auto script = tone_script();
  script.clip = speech_then_silence(60.0, 0.0);
  script.speed = 50.0;  // a minute of audio in a bit over a second
  auto mic = make(script);
  ASSERT_TRUE(mic->start_capture(sink_log.sink()).has_value());
  ASSERT_TRUE(input->wait_delivered(2));
  mic->stop_capture();
  EXPECT_EQ(input->streams_closed(), 1);
  const std::size_t calls = sink_log.call_count();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink_log.call_count(), calls);
  mic->stop_capture();  // nothing runs: nothing happens
  // Starting while a capture runs stops the old one first.
  ASSERT_TRUE(mic->start_capture(sink_log.sink()).has_value());
  ASSERT_TRUE(mic->start_capture(sink_log.sink()).has_value());
  EXPECT_EQ(input->streams_closed(), 2);
  EXPECT_EQ(input->streams_built(), 3);
}

TEST_F(MacMicrophoneTest, LateOpenIsClosedAtOnceAndCannotFailTheNextCapture) {
  log::ScopedCapture logs;
  auto script = tone_script();
  script.hold_open = true;
  // The late stream (the second one built) fails as soon as it starts.
  script.stream_error = AudioError{AudioErrorKind::StreamInvalidated, "gone"};
  script.stream_error_after = 0;
  script.stream_error_on_stream = 2;

  // The first capture thread stays parked before it opens until the test lets it go.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  int spawned = 0;
  auto spawner = [&](std::string name, std::function<void()> body) {
    const bool first = spawned++ == 0;
    return spawn_named_thread(std::move(name), [&, first, body = std::move(body)] {
      if (first) {
        std::unique_lock lock(gate_mutex);
        gate_changed.wait(lock, [&] { return gate_open; });
      }
      body();
    });
  };
  auto mic = make(script, spawner);
  SinkLog late_log;
  auto first = std::async(std::launch::async, [&] { return mic->start_capture(late_log.sink()); });
  ASSERT_TRUE(sleeper->wait_armed(1));
  sleeper->advance(5s);
  EXPECT_EQ(first.get().error(), VoiceError::MicrophoneFailed);
  EXPECT_EQ(logs->messages("uvy_desktop_lib::mic"),
            std::vector<std::string>{"voice: the microphone didn't open in time"});

  input->release_open();
  ASSERT_TRUE(mic->start_capture(sink_log.sink()).has_value());
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  ASSERT_TRUE(input->wait_closed(1));
  EXPECT_EQ(input->streams_built(), 2);
  EXPECT_EQ(late_log.call_count(), 0u);
  EXPECT_FALSE(mic->capture_failed());
  EXPECT_TRUE(logs->contains("voice: the microphone stopped (StreamInvalidated)"));
  mic->stop_capture();
  EXPECT_EQ(input->streams_closed(), 2);
}

TEST_F(MacMicrophoneTest, CaptureThreadThatCannotStart) {
  auto mic = make(
      tone_script(),
      [](std::string, std::function<void()>) -> std::expected<std::thread, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  EXPECT_EQ(mic->start_capture(sink_log.sink()).error(), VoiceError::MicrophoneFailed);
}

// The whole road: a WAV file on the simulated device, the backend, the recorder and its clip.
TEST_F(MacMicrophoneTest, RecordingFromAWavFileEndsWithTheExpectedClip) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("uvy-mic-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  const auto path = dir / "note.wav";
  ASSERT_TRUE(sim::write_wav_file(path, speech_then_silence(1.0, 3.0)));
  auto clip = sim::read_wav_file(path);
  ASSERT_TRUE(clip.has_value()) << clip.error();
  ASSERT_EQ(clip->sample_rate, 48000u);
  ASSERT_EQ(clip->channels, 2u);
  ASSERT_TRUE(clip->pcm16.has_value());

  FileAudioScript script;
  script.clip = *clip;
  script.format = os::SampleFormat::I16;
  script.hold_feed = true;
  auto mic = make(script);
  auto ticker = std::make_shared<testing::ManualTicker>();
  auto events = std::make_shared<testing::RecordingEvents>();
  VoiceRecorderDeps deps;
  deps.tick = ticker->tick();
  deps.events = events;
  auto recorder = std::make_shared<VoiceRecorder>(make_recording_flag(), std::move(mic), deps);

  auto started = voice_start_blocking(recorder, nullptr);
  ASSERT_TRUE(started.has_value());
  input->release_feed();
  ASSERT_TRUE(input->wait_drained());
  ticker->release_one();
  ASSERT_TRUE(events->wait_for(1));
  auto payload = json::parse(events->events()[0].second);
  EXPECT_EQ((*payload)["reason"], "silence");
  EXPECT_EQ((*payload)["clip"]["id"], started->id);
  const auto wav = voice_take(*recorder, started->id);
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ((*payload)["clip"]["size"], wav->size());

  // A 16 kHz mono 16-bit clip: the second of tone, then silence until the detector's two quiet
  // seconds; the first silent block still holds the filter's tail and counts as speech.
  ASSERT_GE(wav->size(), 44u);
  const auto u16 = [&](std::size_t at) { return (*wav)[at] | ((*wav)[at + 1] << 8); };
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
  };
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u16(34), 16);
  const std::size_t count = u32(40) / 2;
  ASSERT_EQ(wav->size(), 44 + 2 * count);
  EXPECT_EQ(count, 151u * 320u);
  const auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(u16(44 + 2 * i)); };
  // Every third input sample, 31 inputs late (the filter's half length), at full gain.
  for (std::size_t i = 21; i < 15990; ++i) {
    const double input_at = 3.0 * static_cast<double>(i) - 31.0;
    const double expected =
        0.4 * 32767.0 * std::sin(2.0 * std::numbers::pi * 220.0 * input_at / 48000.0);
    ASSERT_NEAR(sample(i), expected, 4.0) << i;
  }
  for (std::size_t i = 16100; i < count; ++i) ASSERT_EQ(sample(i), 0) << i;
  EXPECT_EQ(input->streams_closed(), 1);
  ticker->close();
  std::filesystem::remove_all(dir);
}

TEST(WavFileRead, RefusesWhatItCannotRead) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("uvy-wav-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "x.wav";
  EXPECT_FALSE(sim::read_wav_file(dir / "missing.wav").has_value());
  const std::string header("RIFF\x04\x00\x00\x00WAVE", 12);
  std::ofstream(path, std::ios::binary).write(header.data(), 12);
  EXPECT_EQ(sim::read_wav_file(path).error(), "no data chunk");
  std::ofstream(path, std::ios::binary) << "not a wav file at all";
  EXPECT_EQ(sim::read_wav_file(path).error(), "not a WAV file");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace uvy::app
