#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/runtime/guarded.hpp"

// The signal path of a voice note: whatever the microphone delivers (any rate, any channel
// count, 32-bit floats) becomes 16 kHz mono 16-bit samples, with a level meter and an energy
// detector that decides when the recording stops by itself.
namespace uvy::voice {

inline constexpr std::uint32_t kOutputRate = 16000;
// 60 s at 16 kHz.
inline constexpr std::size_t kMaxSamples = 960000;
inline constexpr std::size_t kTapCount = 63;
// 20 ms at 16 kHz.
inline constexpr std::size_t kBlockLength = 320;

enum class StopReason : std::uint8_t {
  Silence = 0,
  MaxDuration = 1,
  NoSpeech = 2,
  None = 255,
};

// "silence", "max_duration", "no_speech"; empty for None.
std::string_view stop_reason_text(StopReason reason);

// The state of one recording. Shared behind one lock by the audio callback, the recorder's watch
// thread and its finish step.
struct VoiceCapture {
  // Empty when the device rate needs no filtering.
  std::vector<float> taps;
  // The filter's last 63 mono inputs, oldest first.
  std::array<float, kTapCount> history{};
  double step = 1.0;
  std::uint64_t input_index = 0;
  double position = 0.0;
  float previous = 0.0f;
  std::vector<float> block;
  std::optional<float> noise_floor;
  std::uint64_t blocks = 0;
  std::uint64_t quiet_blocks = 0;
  double level_sum = 0.0;
  std::uint64_t level_count = 0;
  bool speech_heard = false;
  std::vector<std::int16_t> samples;
  std::vector<float> mono;
  std::vector<float> resampled;
  // Scratch: the last 62 inputs followed by the buffer, and the buffer filtered.
  std::vector<float> filter_input;
  std::vector<float> filtered;
  std::size_t channels = 1;
  StopReason stop_reason = StopReason::None;
};

using SharedCapture = std::shared_ptr<runtime::Guarded<VoiceCapture>>;

// Filled by the recorder once the microphone has reported its format; audio that arrives while
// it is empty is dropped.
struct SinkSlot {
  runtime::Guarded<SharedCapture> capture;
};

// Called by the microphone for every captured buffer of interleaved 32-bit floats.
using SampleSink = std::function<void(std::span<const float>)>;

VoiceCapture new_voice_capture(std::uint32_t sample_rate, std::uint16_t channels);
SharedCapture make_shared_capture(VoiceCapture capture);

// 63 windowed-sinc taps with a 7000 Hz cut-off at device rate `rate`, unit gain at 0 Hz.
std::array<float, kTapCount> low_pass_taps(double rate);

// The sink body: downmix, filter, resample, convert, then level and detector.
void process_voice_samples(SinkSlot& slot, std::span<const float> buffer);
// The same on an already locked capture (for callers that hold the lock).
void process_voice_buffer(VoiceCapture& capture, std::span<const float> buffer);

SampleSink make_sample_sink(std::shared_ptr<SinkSlot> slot);

// The level in dB of the samples stored since the previous call; none when none arrived.
std::optional<float> take_level(VoiceCapture& capture);

}  // namespace uvy::voice
