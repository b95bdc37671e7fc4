#include "app/mic/mac_microphone.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime/log.hpp"

namespace uvy::app {

struct CaptureStop::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
};

CaptureStop::Sender& CaptureStop::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

CaptureStop::Sender::~Sender() { stop(); }

void CaptureStop::Sender::stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->changed.notify_all();
  state_.reset();
}

void CaptureStop::Receiver::wait() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->stopped; });
}

std::pair<CaptureStop::Sender, CaptureStop::Receiver> CaptureStop::make() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

std::string_view mic_error_name(MicError error) {
  switch (error) {
    case MicError::Denied:
      return "Denied";
    case MicError::NoMicrophone:
      return "NoMicrophone";
    case MicError::Failed:
      break;
  }
  return "Failed";
}

VoiceError mic_error_voice_error(MicError error) {
  switch (error) {
    case MicError::Denied:
      return VoiceError::MicrophoneDenied;
    case MicError::NoMicrophone:
      return VoiceError::NoMicrophone;
    case MicError::Failed:
      break;
  }
  return VoiceError::MicrophoneFailed;
}

MicPermission mac_microphone_permission(os::MicrophoneAccess& access) {
  if (!access.default_input_device_readable()) return MicPermission::Unavailable;
  if (!access.audio_media_type_available()) return MicPermission::Unavailable;
  switch (access.authorization_status()) {
    case static_cast<std::int64_t>(os::MicrophoneAuthorization::Authorized):
      return MicPermission::Granted;
    case static_cast<std::int64_t>(os::MicrophoneAuthorization::Restricted):
    case static_cast<std::int64_t>(os::MicrophoneAuthorization::Denied):
      return MicPermission::Denied;
    default:
      return MicPermission::Prompt;
  }
}

MicError classify_microphone_error(std::string_view step, const os::AudioError& error) {
  MicError kind = MicError::Failed;
  if (error.kind == os::AudioErrorKind::PermissionDenied) {
    kind = MicError::Denied;
  } else if (error.text.find("(os error -2147024891)") != std::string::npos) {
    kind = MicError::Denied;
  } else if (error.kind == os::AudioErrorKind::DeviceNotAvailable) {
    kind = MicError::NoMicrophone;
  }
  log::warn(kMicTarget, "voice: {} failed ({}, {})", step, os::audio_error_kind_name(error.kind),
            mic_error_name(kind));
  return kind;
}

void on_microphone_stream_error(const CaptureFailedFlag& failed, const os::AudioError& error) {
  switch (error.kind) {
    // The stream goes on after these.
    case os::AudioErrorKind::DeviceChanged:
    case os::AudioErrorKind::RealtimeDenied:
    case os::AudioErrorKind::Xrun:
      return;
    default:
      break;
  }
  if (!failed->exchange(true)) {
    log::warn(kMicTarget, "voice: the microphone stopped ({})",
              os::audio_error_kind_name(error.kind));
  }
}

std::expected<OpenMicrophone, MicError> open_default_microphone(os::AudioInput& input,
                                                                voice::SampleSink sink,
                                                                CaptureFailedFlag failed) {
  auto device = input.default_input_device();
  if (!device) return std::unexpected(MicError::NoMicrophone);

  constexpr std::string_view kReading = "reading the microphone's format";
  auto config = device->default_input_config();
  if (!config) return std::unexpected(classify_microphone_error(kReading, config.error()));
  if (config->format != os::SampleFormat::F32 && config->format != os::SampleFormat::I16) {
    const os::AudioError refused{
        os::AudioErrorKind::UnsupportedConfig,
        fmt::format("sample format {} is not supported", os::sample_format_name(config->format))};
    return std::unexpected(classify_microphone_error(kReading, refused));
  }

  constexpr std::string_view kOpening = "opening the microphone";
  if (config->channels == 0) {
    return std::unexpected(classify_microphone_error(
        kOpening, {os::AudioErrorKind::InvalidArgument, "channel count must be at least 1"}));
  }
  if (config->sample_rate == 0) {
    return std::unexpected(classify_microphone_error(
        kOpening, {os::AudioErrorKind::InvalidArgument, "sample rate must be at least 1 Hz"}));
  }

  // The scratch list is the callback's own and is reused, so steady capture allocates nothing.
  auto on_data = [sink = std::move(sink),
                  scratch = std::vector<float>()](const os::InputBuffer& buffer) mutable {
    if (buffer.format == os::SampleFormat::F32) {
      sink(buffer.f32);
      return;
    }
    scratch.clear();
    for (const std::int16_t s : buffer.i16) scratch.push_back(static_cast<float>(s) / 32768.0f);
    sink(scratch);
  };
  auto on_error = [failed](const os::AudioError& error) {
    on_microphone_stream_error(failed, error);
  };
  const os::StreamConfig stream_config{config->sample_rate, config->channels, config->format};
  auto stream = device->build_input_stream(stream_config, std::move(on_data), std::move(on_error));
  if (!stream) return std::unexpected(classify_microphone_error(kOpening, stream.error()));

  if (auto started = (*stream)->start(); !started) {
    (*stream)->close();
    return std::unexpected(classify_microphone_error("starting the microphone", started.error()));
  }
  return OpenMicrophone{std::move(*stream), MicFormat{config->sample_rate, config->channels}};
}

void voice_capture_thread(std::shared_ptr<os::AudioInput> input,
                          runtime::OneshotSender<OpenResult> result, CaptureStop::Receiver stop,
                          voice::SampleSink sink, CaptureFailedFlag failed) {
  auto opened = open_default_microphone(*input, std::move(sink), std::move(failed));
  if (!opened) {
    (void)result.send(std::unexpected(opened.error()));
    return;
  }
  // Nobody waits any more (the open came too late): close at once.
  if (result.send(opened->format)) stop.wait();
  opened->stream->close();
}

MacMicrophone::MacMicrophone(MacMicrophoneDeps deps) : deps_(std::move(deps)) {}

MacMicrophone::~MacMicrophone() { stop_capture(); }

MicPermission MacMicrophone::microphone_permission() {
  return mac_microphone_permission(*deps_.access);
}

std::expected<MicFormat, VoiceError> MacMicrophone::start_capture(voice::SampleSink sink) {
  stop_capture();
  os::MicrophoneAccess& access = *deps_.access;
  if (!access.audio_media_type_available()) return std::unexpected(VoiceError::MicrophoneFailed);

  const std::int64_t status = access.authorization_status();
  if (status == static_cast<std::int64_t>(os::MicrophoneAuthorization::Restricted) ||
      status == static_cast<std::int64_t>(os::MicrophoneAuthorization::Denied)) {
    return std::unexpected(VoiceError::MicrophoneDenied);
  }
  if (status != static_cast<std::int64_t>(os::MicrophoneAuthorization::Authorized)) {
    auto [answer_tx, answer_rx] = runtime::oneshot<bool>();
    // A late answer goes into a closed channel and is dropped.
    auto answer = std::make_shared<runtime::OneshotSender<bool>>(std::move(answer_tx));
    access.request_access([answer](bool granted) { (void)answer->send(granted); });
    answer.reset();
    auto granted = answer_rx.wait_for(*deps_.sleeper, deps_.access_wait);
    if (!granted) return std::unexpected(VoiceError::MicrophoneFailed);
    if (!*granted) return std::unexpected(VoiceError::MicrophoneDenied);
  }

  // A fresh flag per capture: a stream given up on after a late open keeps its own, so it can
  // never fail a later recording.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  failed_ = failed;

  auto [result_tx, result_rx] = runtime::oneshot<OpenResult>();
  auto [stop_tx, stop_rx] = CaptureStop::make();
  auto thread = deps_.spawn_thread(
      "uvy-voice-capture",
      [input = deps_.input,
       result = std::make_shared<runtime::OneshotSender<OpenResult>>(std::move(result_tx)),
       stop = std::make_shared<CaptureStop::Receiver>(std::move(stop_rx)), sink = std::move(sink),
       failed]() mutable {
        // A thread that ends abnormally drops its result sender: the start sees a closed channel.
        try {
          voice_capture_thread(std::move(input), std::move(*result), std::move(*stop),
                               std::move(sink), std::move(failed));
        } catch (...) {
        }
      });
  if (!thread) return std::unexpected(VoiceError::MicrophoneFailed);

  auto opened = result_rx.wait_for(*deps_.sleeper, deps_.open_wait);
  if (opened && opened->has_value()) {
    if (running_) {
      // Let go without waiting: dropping its stop sender ends that thread.
      running_->thread.detach();
      running_.reset();
    }
    running_ = RunningCapture{std::move(stop_tx), std::move(*thread)};
    return **opened;
  }
  if (opened) {
    thread->join();
    return std::unexpected(mic_error_voice_error(opened->error()));
  }
  log::warn(kMicTarget, "voice: the microphone didn't open in time");
  // Its open result goes nowhere now, so the thread closes a late stream at once.
  thread->detach();
  return std::unexpected(VoiceError::MicrophoneFailed);
}

void MacMicrophone::stop_capture() {
  if (!running_) return;
  RunningCapture capture = std::move(*running_);
  running_.reset();
  capture.stop.stop();
  if (capture.thread.joinable()) capture.thread.join();
}

bool MacMicrophone::capture_failed() { return failed_ && failed_->load(); }

}  // namespace uvy::app
