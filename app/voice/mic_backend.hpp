#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/voice/voice_capture.hpp"

namespace uvy::app {

enum class MicPermission : std::uint8_t { Granted, Prompt, Denied, Unavailable };

// "granted", "prompt" (not asked yet), "denied", "unavailable".
std::string_view mic_permission_text(MicPermission permission);

// The failure codes of the voice commands.
enum class VoiceError : std::uint8_t {
  RecorderUnavailable,
  AlreadyRecording,
  NotRecording,
  MicrophoneDenied,
  NoMicrophone,
  MicrophoneFailed,
  NoSuchClip,
};

std::string_view voice_error_text(VoiceError error);

// The format of the buffers the sink will receive.
struct MicFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  bool operator==(const MicFormat&) const = default;
};

// The microphone as the recorder sees it. The recorder calls every operation with its backend
// lock held.
class MicBackend {
 public:
  virtual ~MicBackend() = default;

  virtual MicPermission microphone_permission() = 0;
  // Stops any capture still running, opens the default microphone and delivers buffers to
  // `sink` before it returns.
  virtual std::expected<MicFormat, VoiceError> start_capture(voice::SampleSink sink) = 0;
  // Stops and releases a running capture; once it returns the sink is no longer called.
  virtual void stop_capture() = 0;
  // The running capture has reported a stream failure since it started.
  virtual bool capture_failed() = 0;
};

}  // namespace uvy::app
