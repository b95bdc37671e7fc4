#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "app/lib/base/named_thread.hpp"
#include "app/voice/mic_backend.hpp"
#include "platform/os/audio_input.hpp"
#include "platform/os/microphone_access.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/sleeper.hpp"

namespace uvy::app {

inline constexpr std::string_view kMicTarget = "uvy_desktop_lib::mic";

// Why the microphone did not open.
enum class MicError : std::uint8_t { Denied, NoMicrophone, Failed };

// "Denied", "NoMicrophone", "Failed", as the log names them.
std::string_view mic_error_name(MicError error);
VoiceError mic_error_voice_error(MicError error);

// The stream error callback sets it; each capture has its own.
using CaptureFailedFlag = std::shared_ptr<std::atomic<bool>>;

// Tells the capture thread to close its stream: on stop() or when the sender goes.
class CaptureStop {
 public:
  struct State;
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();
    void stop();

   private:
    std::shared_ptr<State> state_;
  };
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Blocks until the stop message comes or the sender is gone.
    void wait();

   private:
    std::shared_ptr<State> state_;
  };
  static std::pair<Sender, Receiver> make();
};

struct MacMicrophoneDeps {
  std::shared_ptr<os::MicrophoneAccess> access;
  std::shared_ptr<os::AudioInput> input;
  // The monotonic time line of the two waits below.
  std::shared_ptr<runtime::Sleeper> sleeper;
  ThreadSpawner spawn_thread = spawn_named_thread;
  std::chrono::nanoseconds access_wait = std::chrono::seconds(60);
  std::chrono::nanoseconds open_wait = std::chrono::seconds(5);
};

struct RunningCapture {
  CaptureStop::Sender stop;
  std::thread thread;
};

using OpenResult = std::expected<MicFormat, MicError>;

// The microphone backend: permission over the system's microphone access, capture on the
// default input device through the audio input, one thread per open stream.
class MacMicrophone final : public MicBackend {
 public:
  explicit MacMicrophone(MacMicrophoneDeps deps);
  ~MacMicrophone() override;
  MacMicrophone(const MacMicrophone&) = delete;
  MacMicrophone& operator=(const MacMicrophone&) = delete;

  MicPermission microphone_permission() override;
  std::expected<MicFormat, VoiceError> start_capture(voice::SampleSink sink) override;
  void stop_capture() override;
  bool capture_failed() override;

 private:
  MacMicrophoneDeps deps_;
  std::optional<RunningCapture> running_;
  CaptureFailedFlag failed_;
};

MicPermission mac_microphone_permission(os::MicrophoneAccess& access);

// The open stream with the format its buffers come in.
struct OpenMicrophone {
  std::unique_ptr<os::AudioInputStream> stream;
  MicFormat format;
};

std::expected<OpenMicrophone, MicError> open_default_microphone(os::AudioInput& input,
                                                                voice::SampleSink sink,
                                                                CaptureFailedFlag failed);
// The body of "uvy-voice-capture": opens the microphone, reports the outcome, holds the stream
// until told to stop.
void voice_capture_thread(std::shared_ptr<os::AudioInput> input,
                          runtime::OneshotSender<OpenResult> result, CaptureStop::Receiver stop,
                          voice::SampleSink sink, CaptureFailedFlag failed);
MicError classify_microphone_error(std::string_view step, const os::AudioError& error);
void on_microphone_stream_error(const CaptureFailedFlag& failed, const os::AudioError& error);

}  // namespace uvy::app
