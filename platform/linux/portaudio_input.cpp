#include "platform/linux/portaudio_input.hpp"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "platform/os/runtime_library.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {

constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux::portaudio";

// PortAudio and the sound libraries under it, loaded by the first recording: most runs never
// record a voice note.
struct PortAudioApi {
  decltype(&::Pa_Initialize) Pa_Initialize;
  decltype(&::Pa_GetErrorText) Pa_GetErrorText;
  decltype(&::Pa_GetLastHostErrorInfo) Pa_GetLastHostErrorInfo;
  decltype(&::Pa_GetDefaultInputDevice) Pa_GetDefaultInputDevice;
  decltype(&::Pa_GetDeviceInfo) Pa_GetDeviceInfo;
  decltype(&::Pa_OpenStream) Pa_OpenStream;
  decltype(&::Pa_SetStreamFinishedCallback) Pa_SetStreamFinishedCallback;
  decltype(&::Pa_StartStream) Pa_StartStream;
  decltype(&::Pa_IsStreamActive) Pa_IsStreamActive;
  decltype(&::Pa_AbortStream) Pa_AbortStream;
  decltype(&::Pa_CloseStream) Pa_CloseStream;
};

std::expected<PortAudioApi, std::string> load_portaudio() {
  auto library = RuntimeLibrary::open("libportaudio.so.2");
  if (!library) return std::unexpected(library.error());
  PortAudioApi api{};
  library->bind("Pa_Initialize", api.Pa_Initialize);
  library->bind("Pa_GetErrorText", api.Pa_GetErrorText);
  library->bind("Pa_GetLastHostErrorInfo", api.Pa_GetLastHostErrorInfo);
  library->bind("Pa_GetDefaultInputDevice", api.Pa_GetDefaultInputDevice);
  library->bind("Pa_GetDeviceInfo", api.Pa_GetDeviceInfo);
  library->bind("Pa_OpenStream", api.Pa_OpenStream);
  library->bind("Pa_SetStreamFinishedCallback", api.Pa_SetStreamFinishedCallback);
  library->bind("Pa_StartStream", api.Pa_StartStream);
  library->bind("Pa_IsStreamActive", api.Pa_IsStreamActive);
  library->bind("Pa_AbortStream", api.Pa_AbortStream);
  library->bind("Pa_CloseStream", api.Pa_CloseStream);
  if (auto bound = library->done(); !bound) return std::unexpected(bound.error());
  return api;
}

const std::expected<PortAudioApi, std::string>& loaded_portaudio() {
  static const auto loaded = load_portaudio();
  return loaded;
}

// Only called once `initialise` succeeded.
const PortAudioApi& pa() { return *loaded_portaudio(); }

// PortAudio is set up once per process and stays up: streams may be opened at any time. A
// library that cannot be loaded is a machine without a microphone, as a failed set-up is.
bool initialise() {
  static const bool ready = [] {
    if (!loaded_portaudio()) {
      log::warn(kTarget, "no microphone: {}", loaded_portaudio().error());
      return false;
    }
    return pa().Pa_Initialize() == paNoError;
  }();
  return ready;
}

AudioError pa_error(PaError code) {
  AudioErrorKind kind = AudioErrorKind::BackendSpecific;
  switch (code) {
    case paDeviceUnavailable:
    case paInvalidDevice:
    case paNoDevice:
      kind = AudioErrorKind::DeviceNotAvailable;
      break;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
      kind = AudioErrorKind::UnsupportedConfig;
      break;
    default:
      break;
  }
  std::string text = pa().Pa_GetErrorText(code);
  if (code == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* host = pa().Pa_GetLastHostErrorInfo(); host && host->errorText) {
      text += ": ";
      text += host->errorText;
    }
  }
  return {kind, std::move(text)};
}

class PortAudioStream final : public AudioInputStream {
 public:
  PortAudioStream(StreamConfig config, InputDataCallback on_data, InputErrorCallback on_error)
      : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PortAudioStream() override { close(); }

  std::expected<void, AudioError> open(PaDeviceIndex device) {
    const PaDeviceInfo* info = pa().Pa_GetDeviceInfo(device);
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = config_.channels;
    input.sampleFormat = config_.format == SampleFormat::I16 ? paInt16 : paFloat32;
    input.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
    const PaError opened = pa().Pa_OpenStream(
        &stream_, &input, nullptr, static_cast<double>(config_.sample_rate),
        paFramesPerBufferUnspecified, paNoFlag, &PortAudioStream::on_audio, this);
    if (opened != paNoError) {
      stream_ = nullptr;
      return std::unexpected(pa_error(opened));
    }
    pa().Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::on_finished);
    return {};
  }

  std::expected<void, AudioError> start() override {
    const PaError started = pa().Pa_StartStream(stream_);
    if (started != paNoError) return std::unexpected(pa_error(started));
    return {};
  }

  void close() override {
    std::lock_guard lock(close_mutex_);
    if (stream_ == nullptr) return;
    closing_ = true;
    // Aborting waits for the callback thread, so no callback runs after this returns.
    if (pa().Pa_IsStreamActive(stream_) == 1) pa().Pa_AbortStream(stream_);
    pa().Pa_CloseStream(stream_);
    stream_ = nullptr;
  }

 private:
  static int on_audio(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if ((flags & paInputOverflow) != 0) {
      self->on_error_({AudioErrorKind::Xrun, "input overflow"});
    }
    if (input == nullptr) return paContinue;
    const std::size_t count = frames * self->config_.channels;
    InputBuffer buffer;
    buffer.format = self->config_.format;
    if (buffer.format == SampleFormat::I16) {
      buffer.i16 = {static_cast<const std::int16_t*>(input), count};
    } else {
      buffer.f32 = {static_cast<const float*>(input), count};
    }
    self->on_data_(buffer);
    return paContinue;
  }

  // Runs when the stream becomes inactive; unless we closed it, the device went away.
  static void on_finished(void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (!self->closing_) {
      self->on_error_({AudioErrorKind::StreamInvalidated, "the input stream ended"});
    }
  }

  StreamConfig config_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  PaStream* stream_ = nullptr;
  std::mutex close_mutex_;
  std::atomic<bool> closing_{false};
};

class PortAudioDevice final : public AudioInputDevice {
 public:
  explicit PortAudioDevice(PaDeviceIndex index) : index_(index) {}

  std::string name() const override {
    const PaDeviceInfo* info = pa().Pa_GetDeviceInfo(index_);
    return info && info->name ? info->name : "";
  }

  std::expected<InputConfig, AudioError> default_input_config() override {
    const PaDeviceInfo* info = pa().Pa_GetDeviceInfo(index_);
    if (info == nullptr) return std::unexpected(pa_error(paInvalidDevice));
    if (info->maxInputChannels < 1) {
      return std::unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, "no input channels"});
    }
    // ALSA's plug-in devices offer dozens of channels; a voice needs at most a stereo pair.
    const auto channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    // PortAudio converts any device format to 32-bit floats.
    return InputConfig{static_cast<std::uint32_t>(info->defaultSampleRate), channels,
                       SampleFormat::F32};
  }

  std::expected<std::unique_ptr<AudioInputStream>, AudioError> build_input_stream(
      const StreamConfig& config, InputDataCallback on_data, InputErrorCallback on_error) override {
    if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16) {
      return std::unexpected(pa_error(paSampleFormatNotSupported));
    }
    auto stream =
        std::make_unique<PortAudioStream>(config, std::move(on_data), std::move(on_error));
    if (auto opened = stream->open(index_); !opened) return std::unexpected(opened.error());
    return stream;
  }

 private:
  PaDeviceIndex index_;
};

class PortAudioInput final : public AudioInput {
 public:
  std::unique_ptr<AudioInputDevice> default_input_device() override {
    if (!initialise()) return nullptr;
    const PaDeviceIndex device = pa().Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(device);
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_portaudio_input() { return std::make_shared<PortAudioInput>(); }

}  // namespace uvy::os
