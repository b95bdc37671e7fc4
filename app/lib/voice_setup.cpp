#include "app/lib/voice_setup.hpp"

#include <utility>

#include "app/lib/base/shell_event_sink.hpp"
#include "app/mic/mac_microphone.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::app {

VoiceRecorderPtr setup_voice(const shell::AppHandle& app, RecordingFlag flag,
                             std::shared_ptr<os::MicrophoneAccess> access,
                             std::shared_ptr<os::AudioInput> input) {
  MacMicrophoneDeps mic;
  mic.access = std::move(access);
  mic.input = std::move(input);
  mic.sleeper = app.runtime()->sleeper();
  VoiceRecorderDeps deps;
  deps.events = std::make_shared<ShellEventSink>(app);
  auto recorder = std::make_shared<VoiceRecorder>(
      std::move(flag), std::make_unique<MacMicrophone>(std::move(mic)), std::move(deps));
  app.manage(recorder);
  return recorder;
}

}  // namespace uvy::app
