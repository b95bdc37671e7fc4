#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace uvy::os {

// The kinds of failure an audio input tells apart.
enum class AudioErrorKind : std::uint8_t {
  DeviceNotAvailable,  // no such device, or it went away
  PermissionDenied,    // the system refused access to the device
  InvalidArgument,     // a stream setting the device cannot take
  UnsupportedConfig,   // a sample format or layout the input cannot deliver
  StreamInvalidated,   // a running stream ended without being asked to
  DeviceChanged,       // the default device changed under a running stream
  RealtimeDenied,      // the callback thread could not get real-time scheduling
  Xrun,                // a buffer overrun or underrun: samples were lost, the stream runs on
  BackendSpecific,     // anything else the audio system reports
};

// "DeviceNotAvailable", "PermissionDenied", ...: the names that appear in the log.
std::string_view audio_error_kind_name(AudioErrorKind kind);

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::BackendSpecific;
  // The audio system's own description.
  std::string text;
};

enum class SampleFormat : std::uint8_t { F32, I16, I32, U8, F64 };

std::string_view sample_format_name(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// What a stream is built with; the buffer size is the audio system's default.
struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One device buffer of interleaved samples; only the span of the stream's format is set.
struct InputBuffer {
  SampleFormat format = SampleFormat::F32;
  std::span<const float> f32;
  std::span<const std::int16_t> i16;
};

using InputDataCallback = std::function<void(const InputBuffer&)>;
using InputErrorCallback = std::function<void(const AudioError&)>;

// A built input stream. Both callbacks run on the audio system's own thread.
class AudioInputStream {
 public:
  // Closes the stream.
  virtual ~AudioInputStream() = default;
  virtual std::expected<void, AudioError> start() = 0;
  // Stops the stream; once it returns neither callback runs again. Safe to call twice.
  virtual void close() = 0;
};

class AudioInputDevice {
 public:
  virtual ~AudioInputDevice() = default;
  virtual std::string name() const = 0;
  virtual std::expected<InputConfig, AudioError> default_input_config() = 0;
  virtual std::expected<std::unique_ptr<AudioInputStream>, AudioError> build_input_stream(
      const StreamConfig& config, InputDataCallback on_data, InputErrorCallback on_error) = 0;
};

// The system's audio input.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The default input device; none when there is none or it cannot be queried.
  virtual std::unique_ptr<AudioInputDevice> default_input_device() = 0;
};

}  // namespace uvy::os
