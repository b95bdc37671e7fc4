#include "core/voice/voice_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <span>
#include <vector>

namespace uvy::voice {
namespace {

VoiceCapture& feed(VoiceCapture& c, const std::vector<float>& buffer) {
  process_voice_buffer(c, buffer);
  return c;
}

std::int16_t reference_i16(float v) {
  const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::round(scaled));
}

// A float whose product with 32767 is exactly `target` (found by walking the neighbours).
float value_scaling_to(float target) {
  float v = target / 32767.0f;
  for (int i = 0; i < 100 && v * 32767.0f != target; ++i) {
    v = std::nextafter(v, v * 32767.0f < target ? 1.0f : -1.0f);
  }
  EXPECT_EQ(v * 32767.0f, target);
  return v;
}

// The filter as the sum of taps[j] * x[n - j], added up from the oldest input to the newest.
std::vector<float> reference_filter(const std::vector<float>& x, const std::vector<float>& taps) {
  std::vector<float> y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < kTapCount; ++k) {
      const std::ptrdiff_t at =
          static_cast<std::ptrdiff_t>(n) - 62 + static_cast<std::ptrdiff_t>(k);
      const float h = at < 0 ? 0.0f : x[static_cast<std::size_t>(at)];
      sum += h * taps[62 - k];
    }
    y[n] = sum;
  }
  return y;
}

std::vector<float> tone(std::size_t frames, double rate, double hz, float amplitude,
                        std::size_t channels = 1, std::size_t offset = 0) {
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(offset + i) / rate;
    const float v = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * t));
    for (std::size_t ch = 0; ch < channels; ++ch) out.push_back(v);
  }
  return out;
}

TEST(LowPassTaps, UnitGainAtZeroHertzAndSymmetric) {
  for (const double rate : {16001.0, 44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const auto taps = low_pass_taps(rate);
    ASSERT_EQ(taps.size(), 63u);
    double sum = 0.0;
    for (const float t : taps) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    for (std::size_t i = 0; i < 63; ++i) EXPECT_EQ(taps[i], taps[62 - i]);
    // The centre tap carries the largest weight, and the Blackman window ends at zero.
    EXPECT_EQ(*std::max_element(taps.begin(), taps.end()), taps[31]);
    EXPECT_NEAR(taps[0], 0.0f, 1e-7);
  }
}

// The design written out apart from the library: a 7000 Hz windowed sinc with a Blackman window
// (0.42, 0.5, 0.08), normalised to unit gain at 0 Hz.
std::vector<double> expected_taps(double rate) {
  const double pi = 3.14159265358979323846;
  const double fc = 7000.0 / rate;
  std::vector<double> taps(63);
  double sum = 0.0;
  for (int i = 0; i < 63; ++i) {
    const int m = i - 31;
    const double h = m == 0 ? 2.0 * fc : std::sin(2.0 * pi * fc * m) / (pi * m);
    const double w =
        0.42 - 0.5 * std::cos(2.0 * pi * i / 62.0) + 0.08 * std::cos(4.0 * pi * i / 62.0);
    taps[i] = h * w;
    sum += taps[i];
  }
  for (double& t : taps) t /= sum;
  return taps;
}

// The filter's gain at `hz`: the taps are symmetric, so the response is real up to a delay.
double gain_at(std::span<const float> taps, double rate, double hz) {
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    re += taps[i] * std::cos(phase);
    im -= taps[i] * std::sin(phase);
  }
  return std::hypot(re, im);
}

TEST(LowPassTaps, MatchTheDesignAndPassSpeechButNotAboveTheCutOff) {
  for (const double rate : {44100.0, 48000.0}) {
    SCOPED_TRACE(rate);
    const auto taps = low_pass_taps(rate);
    const auto expected = expected_taps(rate);
    ASSERT_EQ(taps.size(), expected.size());
    for (std::size_t i = 0; i < taps.size(); ++i) {
      EXPECT_NEAR(taps[i], expected[i], 1e-7) << i;
    }
    // Half the amplitude at the cut-off itself, the speech band through, the rest stopped.
    EXPECT_NEAR(gain_at(taps, rate, 1000.0), 1.0, 0.01);
    EXPECT_NEAR(gain_at(taps, rate, 7000.0), 0.5, 0.03);
    EXPECT_LT(gain_at(taps, rate, 11000.0), 0.001);
  }
}

TEST(NewVoiceCapture, FiltersOnlyAboveSixteenKilohertz) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    bool filtered;
    double step;
    std::size_t stored_channels;
  };
  for (const Case& c : {Case{16000, 1, false, 1.0, 1}, Case{16001, 2, true, 16001.0 / 16000, 2},
                        Case{48000, 2, true, 3.0, 2}, Case{44100, 1, true, 2.75625, 1},
                        Case{8000, 0, false, 0.5, 1}, Case{0, 1, false, 1.0 / 16000, 1}}) {
    SCOPED_TRACE(c.rate);
    const auto capture = new_voice_capture(c.rate, c.channels);
    EXPECT_EQ(!capture.taps.empty(), c.filtered);
    EXPECT_EQ(capture.step, c.step);
    EXPECT_EQ(capture.channels, c.stored_channels);
    EXPECT_GE(capture.samples.capacity(), kMaxSamples);
    EXPECT_EQ(capture.stop_reason, StopReason::None);
  }
}

TEST(ProcessVoiceSamples, SixteenKilohertzMonoPassesSamplesThrough) {
  auto c = new_voice_capture(16000, 1);
  const std::vector<float> input = {0.0f, 0.25f, -0.5f, 0.999f, -1.0f, 0.125f};
  feed(c, input);
  ASSERT_EQ(c.samples.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) EXPECT_EQ(c.samples[i], reference_i16(input[i]));
}

TEST(ProcessVoiceSamples, FortyEightKilohertzKeepsEveryThirdFilteredSample) {
  auto c = new_voice_capture(48000, 1);
  const auto input = tone(4800, 48000, 440, 0.5f);
  // Uneven buffers: the filter history and the resampler position cross buffer boundaries.
  std::size_t at = 0;
  for (const std::size_t size : {1u, 100u, 477u, 1023u, 3199u}) {
    process_voice_buffer(c, std::span(input).subspan(at, size));
    at += size;
  }
  const auto filtered = reference_filter(input, c.taps);
  ASSERT_EQ(c.samples.size(), 1600u);
  for (std::size_t i = 0; i < c.samples.size(); ++i) {
    ASSERT_EQ(c.samples[i], reference_i16(filtered[3 * i])) << i;
  }
}

TEST(ProcessVoiceSamples, FortyFourKilohertzInterpolatesAtFractionalPositions) {
  auto c = new_voice_capture(44100, 1);
  const auto input = tone(441, 44100, 300, 0.8f);
  feed(c, input);
  const auto y = reference_filter(input, c.taps);
  ASSERT_GE(c.resampled.size(), 3u);
  EXPECT_EQ(c.resampled[0], y[0]);
  // The second output lies 0.75625 of the way from filtered input 2 to filtered input 3.
  const float frac1 = static_cast<float>(2.75625 - 2.0);
  EXPECT_EQ(c.resampled[1], frac1 * (y[3] - y[2]) + y[2]);
  const float frac2 = static_cast<float>(2.75625 * 2 - 5.0);
  EXPECT_EQ(c.resampled[2], frac2 * (y[6] - y[5]) + y[5]);
  // 441 inputs cover positions 0 .. 440, so 160 outputs (the last at 159 * 2.75625 = 438.24).
  EXPECT_EQ(c.samples.size(), 160u);
  // The position is a running sum of steps, so it carries their rounding.
  EXPECT_NEAR(c.position, 160 * 2.75625, 1e-9);
  EXPECT_EQ(c.input_index, 441u);
}

TEST(ProcessVoiceSamples, EightKilohertzAlternatesInputsAndMidpoints) {
  auto c = new_voice_capture(8000, 1);
  const std::vector<float> input = {0.5f, -0.25f, 0.75f};
  feed(c, input);
  const std::vector<float> expected = {0.5f, 0.125f, -0.25f, 0.25f, 0.75f};
  EXPECT_EQ(c.resampled, expected);
}

TEST(ProcessVoiceSamples, DownmixesWholeFramesAndDropsAPartialOne) {
  auto c = new_voice_capture(16000, 3);
  feed(c, {0.3f, 0.6f, -0.3f, 0.1f, 0.2f, 0.3f, 0.9f, 0.9f});
  const std::vector<float> expected_mono = {(0.3f + 0.6f + -0.3f) / 3.0f,
                                            (0.1f + 0.2f + 0.3f) / 3.0f};
  EXPECT_EQ(c.mono, expected_mono);
  EXPECT_EQ(c.samples.size(), 2u);
}

TEST(ProcessVoiceSamples, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    float input;
    std::int16_t output;
  };
  const Case cases[] = {
      {value_scaling_to(0.5f), 1},
      {value_scaling_to(-0.5f), -1},
      {value_scaling_to(2.5f), 3},
      {value_scaling_to(-2.5f), -3},
      {value_scaling_to(1.25f), 1},
      {value_scaling_to(-1.75f), -2},
      {1.0f, 32767},
      {-1.0f, -32767},
      {1.5f, 32767},
      {-7.0f, -32767},
      {0.0f, 0},
      {std::nanf(""), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    // The first output of a recording is the input itself, unblended.
    auto c = new_voice_capture(16000, 1);
    feed(c, {k.input});
    ASSERT_EQ(c.samples.size(), 1u);
    EXPECT_EQ(c.samples[0], k.output);
  }
}

// Blocks of one level each, as 16 kHz mono input: a tone for speech, digital zeros for silence.
struct Segment {
  std::size_t blocks;
  float amplitude;
};

std::vector<float> blocks_of(const std::vector<Segment>& segments) {
  std::vector<float> out;
  for (const Segment& s : segments) {
    const auto part = tone(s.blocks * kBlockLength, 16000, 220, s.amplitude, 1, out.size());
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(VoiceDetector, Decisions) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    StopReason reason;
    std::uint64_t stop_block;
    bool speech;
  };
  const Case cases[] = {
      {"five seconds of silence", {{400, 0.0f}}, StopReason::NoSpeech, 250, false},
      {"quiet noise below -50 dB", {{400, 0.002f}}, StopReason::NoSpeech, 250, false},
      {"silence after speech", {{50, 0.3f}, {200, 0.0f}}, StopReason::Silence, 150, true},
      {"speech at -20 dB in the first block",
       {{1, 0.1414f}, {300, 0.0f}},
       StopReason::Silence,
       101,
       true},
      {"one speech block restarts the count",
       {{50, 0.3f}, {80, 0.0f}, {1, 0.3f}, {200, 0.0f}},
       StopReason::Silence,
       231,
       true},
      {"speech late, just before five seconds",
       {{249, 0.0f}, {10, 0.3f}, {150, 0.0f}},
       StopReason::Silence,
       359,
       true},
      {"continuous speech", {{3100, 0.3f}}, StopReason::MaxDuration, 3000, true},
      {"speech with pauses",
       {{20, 0.3f}, {90, 0.0f}, {20, 0.3f}, {90, 0.0f}, {3000, 0.3f}},
       StopReason::MaxDuration,
       3000,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = new_voice_capture(16000, 1);
    const auto input = blocks_of(k.segments);
    // Device-sized buffers of 10 ms.
    for (std::size_t at = 0; at < input.size(); at += 160) {
      process_voice_buffer(
          c, std::span(input).subspan(at, std::min<std::size_t>(160, input.size() - at)));
    }
    EXPECT_EQ(c.stop_reason, k.reason);
    EXPECT_EQ(c.blocks, k.stop_block);
    EXPECT_EQ(c.speech_heard, k.speech);
    EXPECT_EQ(c.samples.size(), k.stop_block * kBlockLength);
    EXPECT_LE(c.samples.size(), kMaxSamples);
  }
}

TEST(VoiceDetector, SpeechIsTwelveDecibelsOverTheFloorAndNeverNeedsMoreThanMinusThirty) {
  struct Case {
    const char* name;
    std::vector<double> block_db;
    bool speech;
  };
  const Case cases[] = {
      {"floor -60 dB, then -49 dB", {-60, -49}, false},
      {"floor -60 dB, then -47 dB", {-60, -47}, true},
      {"a first block at -25 dB", {-25}, true},
      {"a first block at -51 dB", {-51}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = new_voice_capture(16000, 1);
    for (const double db : k.block_db) {
      feed(c, std::vector<float>(kBlockLength, static_cast<float>(std::pow(10.0, db / 20.0))));
    }
    EXPECT_EQ(c.blocks, k.block_db.size());
    EXPECT_EQ(c.speech_heard, k.speech);
  }
}

TEST(VoiceDetector, FirstBlockAtMinusSeventyIsNotSpeech) {
  auto c = new_voice_capture(16000, 1);
  // A constant 10^(-70/20): the block's level is -70 dB, the threshold clamps to -50 dB.
  feed(c, std::vector<float>(kBlockLength, 0.000316f));
  EXPECT_EQ(c.blocks, 1u);
  EXPECT_FALSE(c.speech_heard);
  // The first block seeds the floor and, not being quieter than it, lifts it by 0.05 dB.
  const float level = *c.noise_floor - 0.05f;
  EXPECT_NEAR(level, -70.0f, 0.01f);
  feed(c, std::vector<float>(kBlockLength, 0.000316f));
  // The next block at the same level is quieter than the lifted floor, which follows it at once.
  EXPECT_EQ(*c.noise_floor, level);
}

TEST(VoiceDetector, FortyEightKilohertzStereoSpeechThenSilence) {
  auto c = new_voice_capture(48000, 2);
  auto speech = tone(48000, 48000, 300, 0.4f, 2);
  const std::vector<float> silence(2 * 48000 * 3, 0.0f);
  for (std::size_t at = 0; at < speech.size(); at += 960)
    process_voice_buffer(c, std::span(speech).subspan(at, 960));
  for (std::size_t at = 0; at < silence.size(); at += 960)
    process_voice_buffer(c, std::span(silence).subspan(at, 960));
  EXPECT_TRUE(c.speech_heard);
  EXPECT_EQ(c.stop_reason, StopReason::Silence);
  // One second of speech (50 blocks, the filter's ringing may add one) and 100 quiet blocks.
  EXPECT_GE(c.blocks, 150u);
  EXPECT_LE(c.blocks, 152u);
}

TEST(VoiceDetector, StoppingBufferKeepsItsSamplesButNotItsLevel) {
  auto c = new_voice_capture(16000, 1);
  const std::vector<float> zeros(250 * kBlockLength - 10, 0.0f);
  feed(c, zeros);
  ASSERT_EQ(c.stop_reason, StopReason::None);
  ASSERT_TRUE(take_level(c).has_value());
  // The block that decides "no speech" ends ten values into this buffer.
  std::vector<float> last(1000, 0.002f);
  std::fill(last.begin(), last.begin() + 10, 0.001f);
  feed(c, last);
  EXPECT_EQ(c.stop_reason, StopReason::NoSpeech);
  EXPECT_EQ(c.samples.size(), zeros.size() + last.size());
  EXPECT_EQ(c.level_count, 10u);
  EXPECT_NEAR(*take_level(c), -60.0f, 0.01f);
  // After the decision, later buffers are ignored.
  feed(c, last);
  EXPECT_EQ(c.samples.size(), zeros.size() + last.size());
  EXPECT_FALSE(take_level(c).has_value());
}

TEST(VoiceDetector, SampleCapAtSixtySeconds) {
  auto c = new_voice_capture(16000, 1);
  const auto speech = tone(16000, 16000, 200, 0.5f);
  for (int second = 0; second < 62; ++second) feed(c, speech);
  EXPECT_EQ(c.samples.size(), kMaxSamples);
  EXPECT_EQ(c.stop_reason, StopReason::MaxDuration);
}

TEST(VoiceDetector, SampleCapWithoutBlockDecision) {
  // A capture whose detector has not decided when the cap is reached still stops there.
  auto c = new_voice_capture(16000, 1);
  c.samples.assign(kMaxSamples - 5, 0);
  feed(c, std::vector<float>(50, 0.5f));
  EXPECT_EQ(c.samples.size(), kMaxSamples);
  EXPECT_EQ(c.level_count, 5u);
  EXPECT_EQ(c.stop_reason, StopReason::MaxDuration);
}

TEST(TakeLevel, NoneWithoutSamplesAndMinus120ForSilence) {
  auto c = new_voice_capture(16000, 1);
  EXPECT_FALSE(take_level(c).has_value());
  feed(c, std::vector<float>(100, 0.0f));
  EXPECT_EQ(take_level(c), -120.0f);
  EXPECT_FALSE(take_level(c).has_value());
  feed(c, std::vector<float>(100, 0.5f));
  EXPECT_NEAR(*take_level(c), 20.0 * std::log10(0.5), 1e-4);
}

TEST(SinkSlot, DropsAudioUntilFilledAndAfterPoison) {
  auto slot = std::make_shared<SinkSlot>();
  auto sink = make_sample_sink(slot);
  const std::vector<float> buffer(320, 0.25f);
  sink(buffer);
  auto capture = make_shared_capture(new_voice_capture(16000, 1));
  **slot->capture.lock() = capture;
  sink(buffer);
  EXPECT_EQ((*capture->lock())->samples.size(), 320u);
  slot->capture.poison_for_test();
  sink(buffer);
  EXPECT_EQ((*capture->lock())->samples.size(), 320u);
}

}  // namespace
}  // namespace uvy::voice
