// The voice signal path on a 48 kHz stereo microphone: how many times faster than real time it
// runs, and that the audio callback allocates nothing once a recording is under way.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "core/voice/voice_capture.hpp"

// The replaced operators pair malloc with free; g++ 12 cannot see that through the inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace uvy::voice;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFramesPerBuffer = 480;  // 10 ms
// 50 s per recording: below the 60 s cap, so every buffer goes the whole way.
constexpr std::size_t kBuffersPerRecording = 5000;

// Speech-like: a 180 Hz voice with harmonics, its loudness rising and falling four times a
// second, so the detector keeps hearing speech and never stops the recording early.
const std::vector<float>& input() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(kFramesPerBuffer * kChannels * 100);
    for (std::size_t f = 0; f < out.size() / kChannels; ++f) {
      const double t = static_cast<double>(f) / kRate;
      const double envelope = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
      double v = 0.0;
      for (int h = 1; h <= 5; ++h) v += std::sin(2.0 * std::numbers::pi * 180.0 * h * t) / h;
      out[f * kChannels] = static_cast<float>(0.2 * envelope * v);
      out[f * kChannels + 1] = static_cast<float>(0.18 * envelope * v);
    }
    return out;
  }();
  return samples;
}

std::span<const float> buffer(std::size_t i) {
  const std::size_t per = kFramesPerBuffer * kChannels;
  return std::span(input()).subspan((i % 100) * per, per);
}

struct Recording {
  std::shared_ptr<SinkSlot> slot = std::make_shared<SinkSlot>();
  SampleSink sink = make_sample_sink(slot);
  SharedCapture capture = make_shared_capture(new_voice_capture(kRate, kChannels));
  Recording() { **slot->capture.lock() = capture; }
};

void BM_process_voice_48k_stereo(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto recording = std::make_unique<Recording>();
    state.ResumeTiming();
    for (std::size_t i = 0; i < kBuffersPerRecording; ++i) recording->sink(buffer(i));
    state.PauseTiming();
    if ((*recording->capture->lock())->stop_reason != StopReason::None) {
      state.SkipWithError("the detector stopped the recording early");
    }
    recording.reset();
    state.ResumeTiming();
  }
  state.counters["audio_s"] = 50.0;
}

BENCHMARK(BM_process_voice_48k_stereo)->Unit(benchmark::kMillisecond)->Iterations(5);

// Audio seconds per second of processing, timed over whole recordings.
double real_time_multiple() {
  constexpr int kRecordings = 5;
  std::chrono::nanoseconds spent{0};
  for (int r = 0; r < kRecordings; ++r) {
    Recording recording;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kBuffersPerRecording; ++i) recording.sink(buffer(i));
    spent += std::chrono::steady_clock::now() - start;
  }
  const double audio_s = kRecordings * kBuffersPerRecording * 0.01;
  return audio_s / std::chrono::duration<double>(spent).count();
}

// Heap allocations by the sink after its first second of audio, until the recording's end.
std::uint64_t steady_state_allocations() {
  Recording recording;
  for (std::size_t i = 0; i < 100; ++i) recording.sink(buffer(i));
  const std::uint64_t before = g_allocations.load();
  for (std::size_t i = 100; i < kBuffersPerRecording; ++i) recording.sink(buffer(i));
  return g_allocations.load() - before;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::fflush(stdout);
  fmt::print("figure voice processing of 48 kHz stereo, multiple of real time: {:.0f}\n",
             real_time_multiple());
  fmt::print("figure voice sink heap allocations in the steady state: {}\n",
             steady_state_allocations());
  benchmark::Shutdown();
  return 0;
}
