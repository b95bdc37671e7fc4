#include "core/voice/voice_capture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

// Built with -ffp-contract=off and without fast-math: every sum and product below is rounded in
// its own type and order, so recordings come out bit for bit the same on every build.
namespace uvy::voice {

namespace {

constexpr double kCutoffHz = 7000.0;
constexpr std::uint64_t kMaxBlocks = 3000;
constexpr std::uint64_t kNoSpeechBlocks = 250;
constexpr std::uint64_t kSilenceBlocks = 100;

float decibels(double mean_square) {
  return static_cast<float>(std::max(10.0 * std::log10(std::max(mean_square, 1e-12)), -120.0));
}

std::int16_t to_i16(float v) {
  const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  // std::round takes halves away from zero.
  const float rounded = std::round(scaled);
  // A NaN from a broken device becomes silence rather than an undefined conversion.
  if (std::isnan(rounded)) return 0;
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

void evaluate_block(VoiceCapture& c) {
  float squares = 0.0f;
  for (const float v : c.block) squares += v * v;
  const float ms = squares / static_cast<float>(kBlockLength);
  const float db = decibels(static_cast<double>(ms));
  c.blocks += 1;
  const float floor = c.noise_floor.value_or(db);
  const float threshold = std::min(std::max(floor + 12.0f, -50.0f), -30.0f);
  if (db >= threshold) {
    c.speech_heard = true;
    c.quiet_blocks = 0;
  } else if (c.speech_heard) {
    c.quiet_blocks += 1;
  }
  c.noise_floor = db < floor ? db : floor + 0.05f;
  if (c.blocks >= kMaxBlocks) {
    c.stop_reason = StopReason::MaxDuration;
  } else if (!c.speech_heard && c.blocks >= kNoSpeechBlocks) {
    c.stop_reason = StopReason::NoSpeech;
  } else if (c.speech_heard && c.quiet_blocks >= kSilenceBlocks) {
    c.stop_reason = StopReason::Silence;
  }
}

// Filters c.mono into c.filtered: y[n] = sum over k = 0 .. 62, from k = 0 up, of
// history[k] * taps[62 - k], history ending with x[n]. Eight outputs are summed side by side,
// each in exactly that order, so the result is the same as one sample at a time.
void filter_buffer(VoiceCapture& c) {
  const std::size_t m = c.mono.size();
  c.filter_input.clear();
  c.filter_input.insert(c.filter_input.end(), c.history.begin() + 1, c.history.end());
  c.filter_input.insert(c.filter_input.end(), c.mono.begin(), c.mono.end());
  c.filtered.resize(m);
  const float* in = c.filter_input.data();
  const float* taps = c.taps.data();
  float* out = c.filtered.data();

  constexpr std::size_t kLanes = 8;
  std::size_t n = 0;
  for (; n + kLanes <= m; n += kLanes) {
    float acc[kLanes] = {};
    for (std::size_t k = 0; k < kTapCount; ++k) {
      const float t = taps[kTapCount - 1 - k];
      const float* x = in + n + k;
      for (std::size_t l = 0; l < kLanes; ++l) acc[l] += x[l] * t;
    }
    for (std::size_t l = 0; l < kLanes; ++l) out[n + l] = acc[l];
  }
  for (; n < m; ++n) {
    float acc = 0.0f;
    for (std::size_t k = 0; k < kTapCount; ++k) acc += in[n + k] * taps[kTapCount - 1 - k];
    out[n] = acc;
  }
  if (m > 0) {
    std::copy(c.filter_input.end() - kTapCount, c.filter_input.end(), c.history.begin());
  }
}

}  // namespace

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::Silence:
      return "silence";
    case StopReason::MaxDuration:
      return "max_duration";
    case StopReason::NoSpeech:
      return "no_speech";
    case StopReason::None:
      break;
  }
  return {};
}

std::array<float, kTapCount> low_pass_taps(double rate) {
  const double fc = kCutoffHz / rate;
  const double pi = std::numbers::pi;
  std::array<double, kTapCount> taps{};
  for (std::size_t i = 0; i < kTapCount; ++i) {
    const double m = static_cast<double>(i) - 31.0;
    const double h = m == 0.0 ? 2.0 * fc : std::sin(2.0 * pi * fc * m) / (pi * m);
    const double n = static_cast<double>(i);
    const double w =
        0.42 - 0.5 * std::cos(2.0 * pi * n / 62.0) + 0.08 * std::cos(4.0 * pi * n / 62.0);
    taps[i] = h * w;
  }
  double sum = 0.0;
  for (const double t : taps) sum += t;
  std::array<float, kTapCount> out{};
  for (std::size_t i = 0; i < kTapCount; ++i) out[i] = static_cast<float>(taps[i] / sum);
  return out;
}

VoiceCapture new_voice_capture(std::uint32_t sample_rate, std::uint16_t channels) {
  VoiceCapture c;
  const double r = static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
  if (sample_rate > kOutputRate) {
    const auto taps = low_pass_taps(r);
    c.taps.assign(taps.begin(), taps.end());
  }
  c.step = r / static_cast<double>(kOutputRate);
  c.channels = std::max<std::size_t>(channels, 1);
  // Reserved up front: the audio thread must not allocate once the recording runs.
  c.block.reserve(kBlockLength);
  c.filter_input.reserve(kTapCount);
  c.samples.reserve(kMaxSamples);
  return c;
}

SharedCapture make_shared_capture(VoiceCapture capture) {
  return std::make_shared<runtime::Guarded<VoiceCapture>>(std::move(capture));
}

void process_voice_buffer(VoiceCapture& c, std::span<const float> buffer) {
  if (c.stop_reason != StopReason::None) return;
  c.mono.clear();
  c.resampled.clear();

  const std::size_t frames = buffer.size() / c.channels;
  const float channel_count = static_cast<float>(c.channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = buffer.data() + f * c.channels;
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < c.channels; ++ch) sum += frame[ch];
    c.mono.push_back(sum / channel_count);
  }

  const bool filtering = !c.taps.empty();
  if (filtering) filter_buffer(c);
  const std::vector<float>& inputs = filtering ? c.filtered : c.mono;
  for (const float x : inputs) {
    const double j = static_cast<double>(c.input_index);
    while (c.position <= j) {
      const float frac = static_cast<float>(std::clamp(c.position - (j - 1.0), 0.0, 1.0));
      c.resampled.push_back(frac * (x - c.previous) + c.previous);
      c.position += c.step;
    }
    c.previous = x;
    c.input_index += 1;
  }

  const std::size_t n = std::min(kMaxSamples - c.samples.size(), c.resampled.size());
  for (std::size_t i = 0; i < n; ++i) c.samples.push_back(to_i16(c.resampled[i]));

  bool decided = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = c.resampled[i];
    const double wide = static_cast<double>(v);
    c.level_sum += wide * wide;
    c.level_count += 1;
    c.block.push_back(v);
    if (c.block.size() == kBlockLength) {
      evaluate_block(c);
      c.block.clear();
      if (c.stop_reason != StopReason::None) {
        decided = true;
        break;
      }
    }
  }
  if (!decided && c.samples.size() >= kMaxSamples) c.stop_reason = StopReason::MaxDuration;
}

void process_voice_samples(SinkSlot& slot, std::span<const float> buffer) {
  SharedCapture capture;
  {
    auto guard = slot.capture.lock();
    if (!guard) return;
    if (!**guard) return;
    capture = **guard;
  }
  auto guard = capture->lock();
  if (!guard) return;
  process_voice_buffer(**guard, buffer);
}

SampleSink make_sample_sink(std::shared_ptr<SinkSlot> slot) {
  return [slot = std::move(slot)](std::span<const float> buffer) {
    process_voice_samples(*slot, buffer);
  };
}

std::optional<float> take_level(VoiceCapture& c) {
  if (c.level_count == 0) return std::nullopt;
  const float level = decibels(c.level_sum / static_cast<double>(c.level_count));
  c.level_sum = 0.0;
  c.level_count = 0;
  return level;
}

}  // namespace uvy::voice
