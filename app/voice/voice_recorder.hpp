#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/base/named_thread.hpp"
#include "app/lib/base/recording_flag.hpp"
#include "app/voice/level_channel.hpp"
#include "app/voice/mic_backend.hpp"
#include "app/voice/voice_clip.hpp"
#include "core/voice/voice_capture.hpp"
#include "host/event_sink.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"

namespace uvy::app {

inline constexpr std::string_view kVoiceTarget = "uvy_desktop_lib::voice";
inline constexpr std::string_view kVoiceStoppedEvent = "voice://stopped";
inline constexpr std::size_t kMaxHeldClips = 4;
// 1750 ticks of 40 ms, about 70 s: a backstop behind the 60 s sample cap for a microphone that
// delivers too little.
inline constexpr std::uint32_t kWatchTickLimit = 1750;
inline constexpr std::chrono::milliseconds kWatchTick{40};

struct ActiveRecording {
  std::string id;
  std::int64_t recorded_at_ms = 0;
  voice::SharedCapture capture;
};

// Waits one watch tick (40 ms); tests hand in their own.
using WatchTick = std::function<void()>;
WatchTick sleeping_watch_tick();

struct VoiceRecorderDeps {
  runtime::WallClock clock = runtime::system_wall_clock();
  WatchTick tick = sleeping_watch_tick();
  ThreadSpawner spawn_thread = spawn_named_thread;
  // Where "voice://stopped" goes; none until the application shell is there.
  std::shared_ptr<host::EventSink> events;
};

// The voice state: the microphone, the recording in progress, the held clips.
struct VoiceRecorder {
  VoiceRecorder(RecordingFlag flag, std::unique_ptr<MicBackend> mic, VoiceRecorderDeps deps = {});

  RecordingFlag recording_flag;
  runtime::Guarded<std::unique_ptr<MicBackend>> backend;
  runtime::Guarded<std::optional<ActiveRecording>> current;
  // Oldest first.
  runtime::Guarded<std::vector<VoiceClip>> clips;
  // Raised by every cancel; a start in progress that sees it move gives up.
  std::atomic<std::uint64_t> generation{0};
  // A start is running: a second one is refused.
  std::atomic<bool> starting{false};
  VoiceRecorderDeps deps;
};

using VoiceRecorderPtr = std::shared_ptr<VoiceRecorder>;

bool recorder_is_recording(VoiceRecorder& recorder);
// Takes the recording out, then in every case stops the microphone and clears the flag. With
// `only`, a current recording with another id (or none) is left alone, microphone and flag too.
std::optional<ActiveRecording> recorder_take_recording(
    VoiceRecorder& recorder, std::optional<std::string_view> only = std::nullopt);
void recorder_stop_microphone(VoiceRecorder& recorder);

// Ends the current recording and builds its result (and its clip when speech was heard).
VoiceStopResult voice_finish(VoiceRecorder& recorder, std::string reason);
// The same for the recording `recording_id` only: none, with nothing touched, when the current
// recording is another one (the watch thread of an earlier recording then gives up).
std::optional<VoiceStopResult> voice_finish(VoiceRecorder& recorder, std::string reason,
                                            std::string_view recording_id);
void emit_voice_stopped(host::EventSink* events, const VoiceStopResult& result);

std::expected<VoiceStarted, VoiceError> voice_start_blocking(const VoiceRecorderPtr& recorder,
                                                             LevelChannelPtr channel);
void voice_watch_thread(std::uint32_t tick_limit, std::string id, VoiceRecorderPtr recorder,
                        LevelChannelPtr channel);
std::expected<VoiceStopResult, VoiceError> voice_stop_blocking(VoiceRecorder& recorder);
VoiceStopResult voice_cancel_blocking(VoiceRecorder& recorder);
MicPermission voice_permission_blocking(VoiceRecorder& recorder);
// The clip's WAV bytes; a clip can be taken once.
std::expected<std::vector<std::uint8_t>, VoiceError> voice_take(VoiceRecorder& recorder,
                                                                std::string_view id);

// The recording's id: a UUID version 7 from a process-wide generator, increasing also within
// one millisecond.
std::string next_recording_id(std::int64_t now_ms);

}  // namespace uvy::app
