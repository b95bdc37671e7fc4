#include "app/voice/voice_recorder.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "core/json/reader.hpp"
#include "core/outbox/event_id.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/random.hpp"

namespace uvy::app {

namespace {

// Clears `starting` on every way out of a start that got past its first step.
class StartingGuard {
 public:
  explicit StartingGuard(std::atomic<bool>& starting) : starting_(starting) {}
  ~StartingGuard() { starting_.store(false); }
  StartingGuard(const StartingGuard&) = delete;
  StartingGuard& operator=(const StartingGuard&) = delete;

 private:
  std::atomic<bool>& starting_;
};

}  // namespace

WatchTick sleeping_watch_tick() {
  return [] { std::this_thread::sleep_for(kWatchTick); };
}

VoiceRecorder::VoiceRecorder(RecordingFlag flag, std::unique_ptr<MicBackend> mic,
                             VoiceRecorderDeps deps_in)
    : recording_flag(std::move(flag)), backend(std::move(mic)), deps(std::move(deps_in)) {}

std::string next_recording_id(std::int64_t now_ms) {
  static std::mutex mutex;
  static EventIdGenerator ids;
  static const runtime::RandomSource random = runtime::system_random_source();
  std::lock_guard lock(mutex);
  return next_event_id(ids, now_ms, random);
}

bool recorder_is_recording(VoiceRecorder& recorder) {
  auto current = recorder.current.lock();
  return current && (*current)->has_value();
}

std::optional<ActiveRecording> recorder_take_recording(VoiceRecorder& recorder,
                                                       std::optional<std::string_view> only) {
  std::optional<ActiveRecording> taken;
  if (auto current = recorder.current.lock()) {
    if (only && (!**current || (**current)->id != *only)) return std::nullopt;
    taken = std::exchange(**current, std::nullopt);
  } else if (only) {
    return std::nullopt;
  }
  recorder_stop_microphone(recorder);
  recorder.recording_flag->exchange(false);
  return taken;
}

void recorder_stop_microphone(VoiceRecorder& recorder) {
  if (auto backend = recorder.backend.lock()) (**backend)->stop_capture();
}

namespace {

VoiceStopResult finish_taken(VoiceRecorder& recorder, std::optional<ActiveRecording> taken,
                             std::string reason) {
  if (!taken) return {std::move(reason), std::nullopt};

  bool speech_heard = false;
  std::vector<std::int16_t> samples;
  {
    auto capture = taken->capture->lock();
    if (!capture) return {std::move(reason), std::nullopt};
    speech_heard = (*capture)->speech_heard;
    if (speech_heard) {
      // Nobody else can read the capture any more when this is its last reference.
      if (taken->capture.use_count() == 1) {
        samples = std::move((*capture)->samples);
      } else {
        samples = (*capture)->samples;
      }
    }
  }
  if (!speech_heard) {
    if (reason != "user" && reason != "microphone_failed") reason = "no_speech";
    return {std::move(reason), std::nullopt};
  }

  VoiceClip clip =
      make_voice_clip(std::move(taken->id), format_rfc3339_ms(taken->recorded_at_ms), samples);
  VoiceStopResult result{std::move(reason), clip_info(clip)};
  // A poisoned list keeps nothing; the result still describes the clip.
  if (auto clips = recorder.clips.lock()) {
    if ((*clips)->size() >= kMaxHeldClips) (*clips)->erase((*clips)->begin());
    (*clips)->push_back(std::move(clip));
  }
  return result;
}

}  // namespace

VoiceStopResult voice_finish(VoiceRecorder& recorder, std::string reason) {
  return finish_taken(recorder, recorder_take_recording(recorder), std::move(reason));
}

std::optional<VoiceStopResult> voice_finish(VoiceRecorder& recorder, std::string reason,
                                            std::string_view recording_id) {
  auto taken = recorder_take_recording(recorder, recording_id);
  if (!taken) return std::nullopt;
  return finish_taken(recorder, std::move(taken), std::move(reason));
}

void emit_voice_stopped(host::EventSink* events, const VoiceStopResult& result) {
  if (events == nullptr) return;
  auto payload = json::parse(voice_stop_result_json(result));
  if (!payload) return;
  (void)events->emit_all(kVoiceStoppedEvent, *payload);
}

std::expected<VoiceStarted, VoiceError> voice_start_blocking(const VoiceRecorderPtr& recorder,
                                                             LevelChannelPtr channel) {
  VoiceRecorder& r = *recorder;
  // Read before this start marks itself as starting: a cancel that comes in once the start has
  // begun always moves the generation past this value, so it cannot be missed.
  const std::uint64_t generation = r.generation.load();
  if (r.starting.exchange(true)) return std::unexpected(VoiceError::AlreadyRecording);
  StartingGuard starting(r.starting);
  if (recorder_is_recording(r)) return std::unexpected(VoiceError::AlreadyRecording);

  auto slot = std::make_shared<voice::SinkSlot>();
  MicFormat format;
  {
    auto backend = r.backend.lock();
    if (!backend) return std::unexpected(VoiceError::MicrophoneFailed);
    auto started = (**backend)->start_capture(voice::make_sample_sink(slot));
    if (!started) return std::unexpected(started.error());
    format = *started;
  }

  const std::int64_t recorded_at_ms = r.deps.clock();
  std::string id = next_recording_id(r.deps.clock());
  auto capture =
      voice::make_shared_capture(voice::new_voice_capture(format.sample_rate, format.channels));
  // Buffers that came before this moment were dropped by the empty slot.
  if (auto filled = slot->capture.lock()) **filled = capture;

  std::optional<VoiceError> refused;
  {
    auto current = r.current.lock();
    if (!current) {
      refused = VoiceError::MicrophoneFailed;
    } else if (r.generation.load() != generation) {
      // A cancel came in meanwhile.
      refused = VoiceError::NotRecording;
    } else {
      r.recording_flag->store(true);
      **current = ActiveRecording{id, recorded_at_ms, std::move(capture)};
    }
  }
  if (refused) {
    recorder_stop_microphone(r);
    return std::unexpected(*refused);
  }

  auto watch = r.deps.spawn_thread(
      "uvy-voice-watch", [id, recorder, channel = std::move(channel)]() mutable {
        voice_watch_thread(kWatchTickLimit, std::move(id), std::move(recorder), std::move(channel));
      });
  if (watch) {
    watch->detach();
  } else {
    log::warn(kVoiceTarget, "voice watcher didn't start: the recording stops only by hand");
  }

  return VoiceStarted{std::move(id), format_rfc3339_ms(recorded_at_ms)};
}

void voice_watch_thread(std::uint32_t tick_limit, std::string id, VoiceRecorderPtr recorder,
                        LevelChannelPtr channel) {
  VoiceRecorder& r = *recorder;
  for (std::uint32_t tick = 1;; ++tick) {
    r.deps.tick();
    bool readable = false;
    std::optional<float> level;
    voice::StopReason decided = voice::StopReason::None;
    {
      auto current = r.current.lock();
      if (!current || !**current || (**current)->id != id) return;
      // Lock order: the current recording, then its capture.
      if (auto capture = (**current)->capture->lock()) {
        readable = true;
        level = voice::take_level(**capture);
        decided = (*capture)->stop_reason;
      }
    }

    std::string reason;
    if (readable) {
      if (level && channel) (void)channel->send(level_message_json(*level));
      if (decided != voice::StopReason::None) {
        reason = voice::stop_reason_text(decided);
      } else if (auto backend = r.backend.lock()) {
        if ((**backend)->capture_failed()) reason = "microphone_failed";
      }
    }
    if (reason.empty()) {
      if (tick < tick_limit) continue;
      reason = "max_duration";
    }
    // The recording may have been stopped by hand, and another started, since it was read.
    const auto result = voice_finish(r, std::move(reason), id);
    if (result) emit_voice_stopped(r.deps.events.get(), *result);
    return;
  }
}

std::expected<VoiceStopResult, VoiceError> voice_stop_blocking(VoiceRecorder& recorder) {
  if (!recorder_is_recording(recorder)) return std::unexpected(VoiceError::NotRecording);
  return voice_finish(recorder, "user");
}

VoiceStopResult voice_cancel_blocking(VoiceRecorder& recorder) {
  recorder.generation.fetch_add(1);
  (void)recorder_take_recording(recorder);
  return {"cancelled", std::nullopt};
}

MicPermission voice_permission_blocking(VoiceRecorder& recorder) {
  if (recorder_is_recording(recorder)) return MicPermission::Granted;
  auto backend = recorder.backend.lock();
  if (!backend) return MicPermission::Unavailable;
  return (**backend)->microphone_permission();
}

std::expected<std::vector<std::uint8_t>, VoiceError> voice_take(VoiceRecorder& recorder,
                                                                std::string_view id) {
  auto clips = recorder.clips.lock();
  if (!clips) return std::unexpected(VoiceError::NoSuchClip);
  auto& held = **clips;
  const auto found =
      std::find_if(held.begin(), held.end(), [&](const VoiceClip& c) { return c.id == id; });
  if (found == held.end()) return std::unexpected(VoiceError::NoSuchClip);
  std::vector<std::uint8_t> wav = std::move(found->wav);
  held.erase(found);
  return wav;
}

}  // namespace uvy::app
