#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/audio_input.hpp"

namespace uvy::sim {

// Interleaved audio for a simulated microphone. 16-bit sources keep their exact integers, so a
// device that delivers i16 hands them over unchanged.
struct AudioClip {
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
  std::vector<float> samples;
  std::optional<std::vector<std::int16_t>> pcm16;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Reads a WAV file of 16-bit integer or 32-bit float PCM.
std::expected<AudioClip, std::string> read_wav_file(const std::filesystem::path& path);
// Writes 16-bit PCM (from pcm16 when set, else the floats rounded), for test fixtures.
bool write_wav_file(const std::filesystem::path& path, const AudioClip& clip);
// `frames` frames of value(frame, channel).
AudioClip generated_clip(std::uint32_t sample_rate, std::uint16_t channels, std::size_t frames,
                         const std::function<float(std::size_t, std::uint16_t)>& value);

// What the simulated device does.
struct FileAudioScript {
  AudioClip clip;
  // The format of the buffers; i16 converts floats with x * 32767 unless the clip has pcm16.
  os::SampleFormat format = os::SampleFormat::F32;
  // Replaces the default configuration the device reports (for refused formats and counts).
  std::optional<os::InputConfig> config;
  bool has_device = true;
  std::optional<os::AudioError> config_error;
  std::optional<os::AudioError> build_error;
  std::optional<os::AudioError> start_error;
  // Reported before buffer number `stream_error_after`; a stream that cannot go on (anything but
  // an xrun, a device change or denied real-time scheduling) delivers nothing more.
  // After 0 buffers the error comes from start() itself, before anything is delivered.
  std::optional<os::AudioError> stream_error;
  std::size_t stream_error_after = 0;
  // Only the stream built as number N (from 1) reports it; every stream when unset.
  std::optional<int> stream_error_on_stream;
  // When the clip runs out: report that the stream ended unasked.
  bool end_is_error = false;
  std::size_t frames_per_buffer = 480;
  // 1.0 is real time, 4.0 four times as fast; 0 delivers as fast as the callback takes them.
  double speed = 0.0;
  // Building a stream waits for release_open(): a device that is slow to open.
  bool hold_open = false;
  // A started stream delivers nothing until release_feed().
  bool hold_feed = false;
};

// A microphone fed from a file or a generated signal, for tests and the demo.
class FileAudioInput final : public os::AudioInput {
 public:
  explicit FileAudioInput(FileAudioScript script);
  ~FileAudioInput() override;

  std::unique_ptr<os::AudioInputDevice> default_input_device() override;

  void release_open();
  void release_feed();
  // Waits (at most 5 s) until `count` streams are being built / have been closed / buffers
  // have been delivered in all.
  bool wait_opening(int count);
  bool wait_closed(int count);
  bool wait_delivered(std::size_t buffers);
  // The clip ran out in the last started stream.
  bool wait_drained();
  int streams_built();
  int streams_closed();
  std::size_t buffers_delivered();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace uvy::sim
