// PortAudio on this machine's ALSA. Without a sound card there is no default input; with HOME
// pointing at a folder whose .asoundrc makes the default device ALSA's file plug-in over the
// null device, capture runs for real and reads its samples from a file.
#include "platform/linux/portaudio_input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/mic/mac_microphone.hpp"
#include "platform/os/microphone_access.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/sleeper.hpp"

namespace uvy {
namespace {

using namespace std::chrono_literals;

struct SinkLog {
  std::mutex mutex;
  std::vector<float> samples;
  std::size_t calls = 0;

  voice::SampleSink sink() {
    return [this](std::span<const float> buffer) {
      std::lock_guard lock(mutex);
      ++calls;
      if (samples.size() < 100000) samples.insert(samples.end(), buffer.begin(), buffer.end());
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

app::MacMicrophone make_microphone(std::shared_ptr<os::AudioInput> input) {
  app::MacMicrophoneDeps deps;
  deps.access = std::make_shared<os::AuthorizedMicrophoneAccess>();
  deps.input = std::move(input);
  deps.sleeper = std::make_shared<runtime::VirtualSleeper>();
  return app::MacMicrophone(std::move(deps));
}

float pattern(std::size_t i) { return static_cast<float>(i % 1000) / 2000.0f; }

TEST(PortAudioNoDevice, StartAnswersNoMicrophone) {
  auto input = os::make_portaudio_input();
  if (input->default_input_device()) GTEST_SKIP() << "this machine has an input device";
  log::ScopedCapture logs;
  auto mic = make_microphone(input);
  SinkLog log;
  EXPECT_EQ(mic.start_capture(log.sink()).error(), app::VoiceError::NoMicrophone);
  EXPECT_TRUE(logs->messages("uvy_desktop_lib::mic").empty());
  EXPECT_FALSE(mic.capture_failed());
}

TEST(PortAudioFileDevice, CapturesTheFileUntilClosed) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  {
    // Interleaved stereo floats, read by the file plug-in as the capture's samples.
    std::ofstream raw(std::filesystem::path(home) / "in.raw", std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < 200000; ++i) {
      const float v = pattern(i);
      raw.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  auto input = os::make_portaudio_input();
  auto device = input->default_input_device();
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->format, os::SampleFormat::F32);
  EXPECT_GT(config->sample_rate, 0u);

  auto mic = make_microphone(input);
  SinkLog log;
  auto format = mic.start_capture(log.sink());
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, (app::MicFormat{config->sample_rate, 2}));
  for (int i = 0; i < 500 && log.count() < 20000; ++i) std::this_thread::sleep_for(2ms);
  mic.stop_capture();
  const std::size_t calls = log.call_count();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.call_count(), calls);
  EXPECT_FALSE(mic.capture_failed());

  std::lock_guard lock(log.mutex);
  ASSERT_GE(log.samples.size(), 20000u);
  for (std::size_t i = 0; i < 20000; ++i) ASSERT_EQ(log.samples[i], pattern(i)) << i;
}

}  // namespace
}  // namespace uvy
